#pragma once
// The three loggers of the host. Each is named "<subsystem>:<category>".
// Secrets (keys, tokens, pairing codes, hellos) are never passed to a logger.

#include <string>
#include <string_view>

#include <spdlog/logger.h>

namespace vestrel {

// subsystem "app.quintar.host", category "host": application, model, server,
// relay client, sessions, capture, encoder, display wake, open at login.
spdlog::logger& hostLog();
// subsystem "app.quintar", category "wire": key ring, trust store, secure channel.
spdlog::logger& wireLog();
// subsystem "app.quintar.host", category "agents": the agent host.
spdlog::logger& agentsLog();

// Text from outside (a device's name) as it goes into a log line: whole, with
// control characters escaped ("\n", "\t", "\x1b", "\u{0085}") and "\" doubled,
// so it can't break a line or forge another one.
std::string escapedForLog(std::string_view text);

}  // namespace vestrel
