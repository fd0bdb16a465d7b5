#pragma once
// The one way a component's callback reaches an owner that lives on the main
// actor: the callback holds the owner weakly, copies its arguments and posts a
// job to the main actor, then returns at once. On the main actor the job does
// nothing when the owner is gone, and otherwise runs the work with the owner.
//
//   server->setOnState(hopToMain<ServerState>(mainActor, weakModel,
//       [](HostModel& model, ServerState state) { ... }));

#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/main_actor.hpp"

namespace vestrel {

template <class... Args, class Owner, class Work>
std::function<void(Args...)> hopToMain(std::shared_ptr<MainActor> mainActor, std::weak_ptr<Owner> owner, Work work) {
    return [mainActor = std::move(mainActor), owner = std::move(owner),
            work = std::make_shared<Work>(std::move(work))](Args... args) {
        mainActor->post([owner, work, arguments = std::make_tuple(std::decay_t<Args>(args)...)]() mutable {
            auto strong = owner.lock();
            if (!strong) return;
            std::apply([&](auto&... values) { (*work)(*strong, std::move(values)...); }, arguments);
        });
    };
}

}  // namespace vestrel
