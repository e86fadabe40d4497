// A session manager as small as a test needs (XSMP through libSM): it
// prints the address to put in SESSION_MANAGER, then "ready" once a client
// has registered and answered the first save request. A line "logout" on
// its input asks every client to save for a shutdown; it prints "saved"
// when they have all said they are done. Anyone may connect: it lives as
// long as its test.

#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<SmsConn> clients;
std::vector<IceConn> connections;
int waiting = 0;  // clients yet to answer the current save request
bool loggingOut = false;

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

Status registerClient(SmsConn client, SmPointer, char*) {
    char* id = SmsGenerateClientID(client);
    SmsRegisterClientReply(client, id);
    std::free(id);
    clients.push_back(client);
    // The protocol's first save, which every client gets on registering.
    ++waiting;
    SmsSaveYourself(client, SmSaveLocal, False, SmInteractStyleNone, False);
    return 1;
}

void saveDone(SmsConn client, SmPointer, Bool) {
    SmsSaveComplete(client);
    if (--waiting > 0) return;
    say(loggingOut ? "saved" : "ready");
}

void interactRequest(SmsConn client, SmPointer, int) { SmsInteract(client); }
void interactDone(SmsConn, SmPointer, Bool) {}
void saveRequest(SmsConn, SmPointer, int, Bool, int, Bool, Bool) {}
void phase2Request(SmsConn client, SmPointer) { SmsSaveYourselfPhase2(client); }
void closeConnection(SmsConn client, SmPointer, int count, char** reasons) {
    SmFreeReasons(count, reasons);
    for (std::size_t i = 0; i < clients.size(); ++i)
        if (clients[i] == client) clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
    SmsCleanUp(client);
}
void setProperties(SmsConn, SmPointer, int count, SmProp** properties) {
    for (int i = 0; i < count; ++i) SmFreeProperty(properties[i]);
    std::free(properties);
}
void deleteProperties(SmsConn, SmPointer, int count, char** names) {
    for (int i = 0; i < count; ++i) std::free(names[i]);
    std::free(names);
}
void getProperties(SmsConn client, SmPointer) { SmsReturnProperties(client, 0, nullptr); }

Status newClient(SmsConn, SmPointer, unsigned long* mask, SmsCallbacks* callbacks, char**) {
    *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
            SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask | SmsSaveYourselfDoneProcMask |
            SmsCloseConnectionProcMask | SmsSetPropertiesProcMask | SmsDeletePropertiesProcMask |
            SmsGetPropertiesProcMask;
    callbacks->register_client.callback = registerClient;
    callbacks->interact_request.callback = interactRequest;
    callbacks->interact_done.callback = interactDone;
    callbacks->save_yourself_request.callback = saveRequest;
    callbacks->save_yourself_phase2_request.callback = phase2Request;
    callbacks->save_yourself_done.callback = saveDone;
    callbacks->close_connection.callback = closeConnection;
    callbacks->set_properties.callback = setProperties;
    callbacks->delete_properties.callback = deleteProperties;
    callbacks->get_properties.callback = getProperties;
    return 1;
}

Bool anyHost(char*) { return True; }
// A client that dies is a closed connection, not the end of this program.
void ignoreIoError(IceConn) {}

}  // namespace

int main() {
    IceSetIOErrorHandler(ignoreIoError);
    char error[256];
    if (!SmsInitialize("tembrel-test", "1", newClient, nullptr, anyHost, sizeof error, error)) {
        std::fprintf(stderr, "session manager: %s\n", error);
        return 1;
    }
    int count = 0;
    IceListenObj* listeners = nullptr;
    if (!IceListenForConnections(&count, &listeners, sizeof error, error)) {
        std::fprintf(stderr, "session manager: %s\n", error);
        return 1;
    }
    for (int i = 0; i < count; ++i) IceSetHostBasedAuthProc(listeners[i], anyHost);
    char* address = IceComposeNetworkIdList(count, listeners);
    say(address);
    std::free(address);

    std::string input;
    for (;;) {
        std::vector<pollfd> fds{{STDIN_FILENO, POLLIN, 0}};
        for (int i = 0; i < count; ++i) fds.push_back({IceGetListenConnectionNumber(listeners[i]), POLLIN, 0});
        for (IceConn c : connections) fds.push_back({IceConnectionNumber(c), POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) <= 0) continue;
        if (fds[0].revents) {
            char buffer[256];
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) return 0;  // the test has gone
            input.append(buffer, static_cast<std::size_t>(n));
            if (input.find("logout\n") != std::string::npos) {
                input.clear();
                loggingOut = true;
                waiting = static_cast<int>(clients.size());
                for (SmsConn client : clients) SmsSaveYourself(client, SmSaveBoth, True, SmInteractStyleNone, False);
            }
        }
        for (int i = 0; i < count; ++i) {
            if (!fds[1 + i].revents) continue;
            IceAcceptStatus status;
            IceConn c = IceAcceptConnection(listeners[i], &status);
            if (!c) continue;
            IceConnectStatus state;
            while ((state = IceConnectionStatus(c)) == IceConnectPending) IceProcessMessages(c, nullptr, nullptr);
            if (state == IceConnectAccepted) connections.push_back(c);
            else IceCloseConnection(c);
        }
        for (std::size_t i = 0; i < connections.size(); ++i) {
            if (!fds[1 + count + i].revents) continue;
            if (IceProcessMessages(connections[i], nullptr, nullptr) == IceProcessMessagesIOError) {
                IceCloseConnection(connections[i]);
                connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
                break;  // the descriptors moved; poll again
            }
        }
    }
}
