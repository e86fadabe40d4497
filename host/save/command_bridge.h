#pragma once
// The host's command layer: admits exactly the four save commands, checks the
// shape of their arguments and hands them to the save service.

#include "host/save/host_bridge.h"
#include "host/save/save_service.h"

namespace tembrel::host {

class SaveCommandBridge final : public HostBridge {
public:
    // `ui` delivers the command layer's own refusals, so they too arrive
    // after invoke has returned.
    SaveCommandBridge(SaveService& service, Executor& ui);
    void invoke(std::string_view command, CommandArg arg, std::function<void(CommandReply)> done) override;

private:
    void refuse(std::function<void(CommandReply)> done, std::string text);

    SaveService& service_;
    Executor& ui_;
};

}  // namespace tembrel::host
