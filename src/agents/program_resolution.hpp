#pragma once
// Where agent programs are found: the runnable-file test, the agent search
// path and the resolution of a typed program text to an absolute path.
// Free functions without caches: each call reads the file system and the
// environment (HOME, PATH) afresh, so any thread may call them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vestrel {

// The user's home directory: $HOME when set and not empty, else the password
// database's entry for this user, else "/".
std::string homeDirectory();

// True for an absolute path naming something that exists (symbolic links
// followed), is not a directory and is executable by this user.
bool isRunnableFile(std::string_view path);

// Nine fixed user and package-manager folders, then PATH's components, then
// /usr/bin, /bin, /usr/sbin and /sbin; empty and repeated entries after the
// fixed nine are left out. Entries are not checked for existence.
std::vector<std::string> agentSearchPath();

// A path (any text with "/") is taken as typed after "~" / "~user" expansion;
// a bare name is searched along agentSearchPath(). The result is an absolute,
// runnable path, or none. White space at either end of `program` is ignored.
std::optional<std::string> resolveProgram(std::string_view program);

// A leading "~" or "~user" replaced by that home directory; other texts, and
// "~user" for an unknown user, unchanged.
std::string expandingTilde(std::string_view path);

// `path` with the home directory at its start written as "~" ("/home/ann/x"
// gives "~/x"; "/home/annex" is left alone).
std::string abbreviatingWithTilde(std::string_view path);

// The part after the last "/", trailing "/" ignored; "/" stays "/", a text
// without "/" is its own last component.
std::string lastPathComponent(std::string_view path);

}  // namespace vestrel
