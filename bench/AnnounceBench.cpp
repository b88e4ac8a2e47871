// tolvane-announce-bench: how long tolvane-announce takes from a call's event
// (a CALL_INCOMING read off baresip's control socket, a Twinkle call script's
// message read off the hook socket), and from the INVITE's arrival at the
// callee's SIP port, to the first utterance started (the plug-in's "TTS SAPI
// Speaking..." line) and to its first samples written into the speech file,
// what a listener hears first; each beside its floor in the same run (the
// phone's own INVITE -> event, libespeak-ng's own first buffer of the same
// sentence) and the ratio.  Real calls on the loopback: a baresip caller
// dials a baresip callee and a twinkle-console callee in turn, one announcer
// watches both.  Prints the median and the worst per source; not a test.
//
// Twinkle starts a program for every event, the hook (tolvane-twinkle-hook
// of this build, or --hook COMMAND), so its floor is Twinkle's own INVITE
// -> a trivial program's start: a second twinkle-console callee whose
// script line runs tolvane-bench-script-start, which only records when it
// started, called after each hooked call.
//
// The INVITEs are captured on the loopback's packet socket, which needs
// CAP_NET_RAW (root); without it those rows are left out.  Nothing in the
// bench polls: it waits on its events, so the announcer wakes as it would
// in a quiet process.
//
//     build/native/bench/tolvane-announce-bench [--calls N] [--module PATH]
//         [--quiet-ms MS] [--hook COMMAND] [--followers N]
//
// --hook is Twinkle's script line before its --twinkle-socket (default:
// this build's tolvane-twinkle-hook; "build/native/tolvane-announce
// --twinkle-event" for the announcer's own).
//
// --quiet-ms is how long the phone is quiet between the end of one call's
// announcement and the next call (default 300); a real phone is quiet for
// minutes, and the speech file's silence before an utterance is bounded at
// two seconds, which a gap of 2,000 or more gives.
//
// The plug-in speaks into a WAV file in a scratch folder (TOLVANE_SPEECH_FILE),
// so no sound device is needed; twinkle-console is left out when it is not
// installed.
//
// Where Mosquitto is installed, the announcer also publishes its calls
// (--mqtt) on a broker of the bench's own on the loopback, and a subscriber
// there notes when each call's "ringing" event arrives: INVITE -> the event
// on the broker, beside INVITE -> first samples.  Desks that follow the
// bench's (this build's tolvane-announce --follow, each with a speech file
// of its own; --followers N, default 1, 0 for none) are timed in the same
// run: INVITE -> their first samples, and their first samples beside the
// publishing desk's.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <mosquitto.h>

#include "Announcer.h"
#include "CallRecorder.h"
#include "Console.h"
#include "EngineFloor.h"
#include "FirstSound.h"
#include "InviteCapture.h"
#include "ModuleLoader.h"
#include "MqttOptions.h"
#include "PluginLog.h"
#include "PluginMonitor.h"
#include "Signals.h"
#include "SpeechFile.h"
#include "SpeechFileWatch.h"
#include "Waiter.h"
#include "baresip/BaresipSource.h"
#include "baresip/Connection.h"
#include "baresip/Netstring.h"
#include "twinkle/TwinkleSource.h"

using namespace tolvane;
using Clock = std::chrono::steady_clock;

namespace {

std::atomic<int64_t> g_readAt{0};       // ns since the clock's epoch; 0: none yet
std::atomic<int64_t> g_spokeAt{0};      // the first utterance after g_readAt
std::atomic<int64_t> g_publishedAt{0};  // the first "ringing" on the broker after g_readAt
bench::Waiter g_waiter;

int64_t Nanoseconds(Clock::time_point time)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

int32_t TOLVANE_CALL OnLog(uint32_t cookie, const char *text)
{
    if (text != nullptr && std::strcmp(text, host::log_text::kSpeaking) == 0 && g_readAt != 0) {
        int64_t none = 0;
        if (g_spokeAt.compare_exchange_strong(none, Nanoseconds(Clock::now()))) {
            g_waiter.Notify();
        }
    }
    return host::PluginMonitor::LogCallback()(cookie, text);
}

double CpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

int FreePort(int type)
{
    const int s = socket(AF_INET, type, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address);
    getsockname(s, reinterpret_cast<sockaddr *>(&address), &length);
    close(s);
    return ntohs(address.sin_port);
}

struct Phone {
    std::string dir;
    std::string aor;
    int sip = 0;
    int ctrl = 0;
    int cons = 0;
    pid_t pid = -1;
};

void WriteFile(const std::string &path, const std::string &text)
{
    std::ofstream(path) << text;
}

void WriteTone(const std::string &path)
{
    // One second of 8 kHz mono silence is enough of a microphone.
    const uint32_t samples = 8000;
    std::string wav = "RIFF";
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            wav += static_cast<char>((v >> (8 * i)) & 0xFF);
        }
    };
    auto put16 = [&](uint16_t v) {
        wav += static_cast<char>(v & 0xFF);
        wav += static_cast<char>(v >> 8);
    };
    put32(36 + samples * 2);
    wav += "WAVEfmt ";
    put32(16);
    put16(1);
    put16(1);
    put32(8000);
    put32(16000);
    put16(2);
    put16(16);
    wav += "data";
    put32(samples * 2);
    wav += std::string(samples * 2, '\0');
    std::ofstream(path, std::ios::binary) << wav;
}

Phone StartPhone(const std::string &root, const std::string &name, const std::string &user,
                 const std::string &tone)
{
    Phone phone;
    phone.dir = root + "/" + name;
    std::system(("mkdir -p '" + phone.dir + "'").c_str());
    phone.sip = FreePort(SOCK_STREAM);
    phone.ctrl = FreePort(SOCK_STREAM);
    phone.cons = FreePort(SOCK_DGRAM);
    phone.aor = "sip:" + user + "@127.0.0.1:" + std::to_string(phone.sip);
    WriteFile(phone.dir + "/config",
              "poll_method epoll\nsip_listen 127.0.0.1:" + std::to_string(phone.sip) +
                  "\nmodule_path /usr/lib/baresip/modules\nmodule g711.so\nmodule aufile.so\n"
                  "module cons.so\nmodule_app account.so\nmodule_app contact.so\n"
                  "module_app menu.so\nmodule_app ctrl_tcp.so\nctrl_tcp_listen 127.0.0.1:" +
                  std::to_string(phone.ctrl) + "\ncons_listen 127.0.0.1:" +
                  std::to_string(phone.cons) + "\naudio_source aufile," + tone +
                  "\naudio_player aufile," + phone.dir + "/heard.wav\n");
    WriteFile(phone.dir + "/accounts", "<" + phone.aor + ">;regint=0\n");
    WriteFile(phone.dir + "/contacts", "");
    phone.pid = fork();
    if (phone.pid == 0) {
        const std::string log = phone.dir + "/baresip.log";
        std::freopen("/dev/null", "r", stdin);
        std::freopen(log.c_str(), "w", stdout);
        std::freopen(log.c_str(), "a", stderr);
        execlp("baresip", "baresip", "-f", phone.dir.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    return phone;
}

void StopPhone(Phone &phone)
{
    if (phone.pid <= 0) {
        return;
    }
    // baresip waits for its calls on the first signal, ends on the second.
    kill(phone.pid, SIGTERM);
    for (int waited = 0; waited < 100; ++waited) {
        if (waitpid(phone.pid, nullptr, WNOHANG) == phone.pid) {
            phone.pid = -1;
            return;
        }
        if (waited == 10) {
            kill(phone.pid, SIGTERM);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(phone.pid, SIGKILL);
    waitpid(phone.pid, nullptr, 0);
    phone.pid = -1;
}

// A twinkle-console callee whose call scripts are the hook; its console on a
// pipe kept open, so that it runs until "quit".
struct TwinklePhone {
    std::string home;
    std::string aor;
    int sip = 0;
    pid_t pid = -1;
    int console = -1;
};

bool StartTwinkle(TwinklePhone &phone, const std::string &root, const std::string &name,
                  const std::string &hook)
{
    phone.home = root + "/" + name;
    std::system(("mkdir -p '" + phone.home + "/.twinkle'").c_str());
    const int sip = FreePort(SOCK_DGRAM);
    phone.sip = sip;
    phone.aor = "sip:callee@127.0.0.1:" + std::to_string(sip);
    WriteFile(phone.home + "/.twinkle/twinkle.sys",
              "dev_ringtone=alsa:null\ndev_speaker=alsa:null\ndev_mic=alsa:null\n"
              "validate_audio_dev=no\nplay_ringtone=no\nplay_ringback=no\nsip_port=" +
                  std::to_string(sip) + "\nrtp_port=" + std::to_string(FreePort(SOCK_DGRAM) & ~1) +
                  "\n");
    std::string profile =
        "user_name=callee\nuser_domain=127.0.0.1\nregister_at_startup=no\n"
        "pres_publish_startup=no\n";
    for (const char *trigger :
         {"script_incoming_call", "script_in_call_answered", "script_in_call_failed",
          "script_local_release", "script_remote_release"}) {
        profile += std::string(trigger) + "=" + hook + "\n";
    }
    WriteFile(phone.home + "/.twinkle/callee.cfg", profile);
    int console[2];
    if (pipe(console) != 0) {
        return false;
    }
    phone.pid = fork();
    if (phone.pid == 0) {
        const std::string log = phone.home + "/console.log";
        dup2(console[0], 0);
        close(console[0]);
        close(console[1]);
        std::freopen(log.c_str(), "w", stdout);
        std::freopen(log.c_str(), "a", stderr);
        setenv("HOME", phone.home.c_str(), 1);
        execlp("twinkle-console", "twinkle-console", "callee.cfg", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(console[0]);
    phone.console = console[1];
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // its SIP port opens
    int status = 0;
    return phone.pid > 0 && waitpid(phone.pid, &status, WNOHANG) == 0;
}

void StopTwinkle(TwinklePhone &phone)
{
    if (phone.pid <= 0) {
        return;
    }
    const char quit[] = "quit\n";
    if (write(phone.console, quit, sizeof quit - 1) < 0) {
        kill(phone.pid, SIGKILL);
    }
    close(phone.console);
    for (int waited = 0; waited < 100; ++waited) {
        if (waitpid(phone.pid, nullptr, WNOHANG) == phone.pid) {
            phone.pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(phone.pid, SIGKILL);
    waitpid(phone.pid, nullptr, 0);
    phone.pid = -1;
}

// Mosquitto on `port` of the loopback, anonymous, from a config in `root`.
pid_t StartBroker(const std::string &root, int port)
{
    if (std::system("command -v mosquitto >/dev/null 2>&1") != 0) {
        return -1;
    }
    WriteFile(root + "/mosquitto.conf", "listener " + std::to_string(port) +
                                            " 127.0.0.1\nallow_anonymous true\n"
                                            "persistence false\nlog_dest none\n");
    const pid_t pid = fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        const std::string config = root + "/mosquitto.conf";
        execlp("mosquitto", "mosquitto", "-c", config.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

void OnBrokerMessage(mosquitto *, void *, const mosquitto_message *message)
{
    const std::string payload(static_cast<const char *>(message->payload),
                              static_cast<std::size_t>(message->payloadlen));
    int64_t none = 0;
    if (g_readAt != 0 && payload.find(R"("event_type":"ringing")") != std::string::npos &&
        g_publishedAt.compare_exchange_strong(none, Nanoseconds(Clock::now()))) {
        g_waiter.Notify();
    }
}

// A subscriber to the bench node's events, on libmosquitto's own thread.
mosquitto *Subscribe(int port)
{
    mosquitto_lib_init();
    mosquitto *client = mosquitto_new("bench-reader", true, nullptr);
    mosquitto_message_callback_set(client, &OnBrokerMessage);
    for (int tries = 0; tries < 100; ++tries) {
        if (mosquitto_connect(client, "127.0.0.1", port, 30) == MOSQ_ERR_SUCCESS) {
            mosquitto_subscribe(client, nullptr, "tolvane/bench/event", 0);
            mosquitto_loop_start(client);
            return client;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    mosquitto_destroy(client);
    return nullptr;
}

// A desk that follows the bench's: tolvane-announce of this build, its own
// speech file watched.
struct FollowingDesk {
    pid_t pid = -1;
    std::unique_ptr<bench::SpeechFileWatch> speech;
};

bool StartFollower(FollowingDesk &desk, const std::string &root, int index, int brokerPort,
                   const std::string &module)
{
    const std::string wav = root + "/follower-" + std::to_string(index) + ".wav";
    desk.speech = std::make_unique<bench::SpeechFileWatch>(g_waiter);
    std::string error;
    if (!desk.speech->Open(wav, error)) {
        std::fprintf(stderr, "tolvane-announce-bench: %s\n", error.c_str());
        return false;
    }
    const std::string url = "mqtt://127.0.0.1:" + std::to_string(brokerPort);
    const std::string node = "follower-" + std::to_string(index);
    desk.pid = fork();
    if (desk.pid == 0) {
        const std::string log = root + "/" + node + ".log";
        std::freopen("/dev/null", "r", stdin);
        std::freopen(log.c_str(), "w", stdout);
        std::freopen(log.c_str(), "a", stderr);
        execl(TOLVANE_BENCH_ANNOUNCE, TOLVANE_BENCH_ANNOUNCE, "--module", module.c_str(), "--mqtt",
              url.c_str(), "--mqtt-node", node.c_str(), "--follow", "bench", "--wav", wav.c_str(),
              "--no-call-log", "--no-mqtt-discovery", "--quiet", static_cast<char *>(nullptr));
        _exit(127);
    }
    return desk.pid > 0;
}

void StopFollower(FollowingDesk &desk)
{
    if (desk.pid > 0) {
        kill(desk.pid, SIGTERM);
        waitpid(desk.pid, nullptr, 0);
        desk.pid = -1;
    }
    if (desk.speech != nullptr) {
        desk.speech->Close();
    }
}

void PrintFollowers(const std::vector<bench::FirstSound> &publisher,
                    const std::vector<std::vector<int64_t>> &followers, std::size_t count)
{
    std::vector<double> fromInvite;
    std::vector<double> beside;
    for (std::size_t call = 0; call < publisher.size() && call < followers.size(); ++call) {
        for (const int64_t written : followers[call]) {
            if (publisher[call].invite != 0) {
                fromInvite.push_back((written - publisher[call].invite) / 1e6);
            }
            beside.push_back((written - publisher[call].written) / 1e6);
        }
    }
    const auto row = [](const char *what, std::vector<double> values) {
        if (values.empty()) {
            return;
        }
        std::sort(values.begin(), values.end());
        std::printf("  %-48s median %7.3f ms, worst %7.3f ms\n", what, values[values.size() / 2],
                    values.back());
    };
    std::printf("following desks (%zu, tolvane-announce --follow over MQTT; %zu calls):\n", count,
                followers.size());
    if (fromInvite.empty()) {
        std::printf("  (no INVITE figures: the INVITEs were not captured)\n");
    }
    row("INVITE -> first samples on a following desk", fromInvite);
    row("  beside the publishing desk's first samples", beside);
}

bool OpenControl(announce::baresip::Connection &connection, const Phone &phone)
{
    std::string error;
    for (int tries = 0; tries < 100; ++tries) {
        if (connection.Open("127.0.0.1", std::to_string(phone.ctrl), 1000, error)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::fprintf(stderr, "tolvane-announce-bench: no baresip at port %d: %s\n", phone.ctrl,
                 error.c_str());
    return false;
}

bool Command(announce::baresip::Connection &control, const std::string &json)
{
    std::string error;
    return control.Write(announce::baresip::Netstring(json), error);
}

// The socket tolvane-bench-script-start sends its start to; -1 when none.
int StartedSocket(const std::string &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s >= 0 && bind(s, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// One call to the floor's Twinkle: its INVITE -> the trivial script's start
// (ns), -1 when either was not seen.  Hung up once the script has run.
int64_t FloorCall(announce::baresip::Connection &control, const TwinklePhone &floorPhone,
                  bench::InviteCapture &invites, int started)
{
    int64_t stale = 0;
    while (recv(started, &stale, sizeof stale, MSG_DONTWAIT) > 0) {
    }
    invites.Forget();
    Command(control, R"({"command":"dial","params":")" + floorPhone.aor + R"(","token":"f"})");
    pollfd polled{started, POLLIN, 0};
    int64_t startedAt = 0;
    const bool ran = poll(&polled, 1, 10000) == 1 &&
                     recv(started, &startedAt, sizeof startedAt, 0) == sizeof startedAt;
    // The capture thread may note the INVITE a moment after the script ran.
    for (int waited = 0; ran && invites.Arrived() == 0 && waited < 1000; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const int64_t invite = invites.Arrived();
    Command(control, R"({"command":"hangup","token":"h"})");
    return ran && invite != 0 && startedAt > invite ? startedAt - invite : -1;
}

}  // namespace

int main(int argc, char **argv)
{
    int calls = 20;
    int quietMs = 300;
    int followerCount = 1;
    std::string module;
    std::string hook = TOLVANE_BENCH_HOOK;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--quiet-ms") == 0) {
            quietMs = std::max(0, std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--calls") == 0) {
            calls = std::max(1, std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--module") == 0) {
            module = argv[i + 1];
        } else if (std::strcmp(argv[i], "--hook") == 0) {
            hook = argv[i + 1];
        } else if (std::strcmp(argv[i], "--followers") == 0) {
            followerCount = std::max(0, std::atoi(argv[i + 1]));
        }
    }
    if (module.empty()) {
        module = TOLVANE_BENCH_MODULE;  // the module of this build
    }
    std::string error;
    bench::EngineFloor floor;  // before any thread
    if (!floor.Start(error)) {
        std::fprintf(stderr, "tolvane-announce-bench: no floor: %s\n", error.c_str());
        return 2;
    }
    host::Module *loaded = host::LoadModule(module, error);
    PluginEntryPoints plugin{};
    std::string missing;
    if (loaded == nullptr || !host::ResolvePlugin(loaded, plugin, missing)) {
        std::fprintf(stderr, "tolvane-announce-bench: cannot use %s: %s%s\n", module.c_str(),
                     error.c_str(), missing.c_str());
        return 2;
    }
    char scratch[] = "/tmp/tolvane-announce-bench-XXXXXX";
    if (mkdtemp(scratch) == nullptr || !net::StartNetworking(error)) {
        std::perror("tolvane-announce-bench");
        return 2;
    }
    const std::string root = scratch;
    const std::string wav = root + "/speech.wav";
    host::UseSpeechFile(wav, error);
    const std::string tone = root + "/tone.wav";
    WriteTone(tone);
    Phone caller = StartPhone(root, "caller", "2015551", tone);
    Phone callee = StartPhone(root, "callee", "b", tone);

    static support::Console *const console = new support::Console("tolvane-announce-bench", true);
    static announce::Announcer *const announcer =
        new announce::Announcer(plugin, *console, nullptr);
    support::InstallStopHandlers(announcer->Wakeup());
    // The calls on a broker too, through the call log as the program does.
    const int brokerPort = FreePort(SOCK_STREAM);
    const pid_t broker = StartBroker(root, brokerPort);
    mosquitto *const reader = broker > 0 ? Subscribe(brokerPort) : nullptr;
    announce::mqtt::Publishing *publishing = nullptr;
    if (reader != nullptr) {
        announce::mqtt::MqttSettings settings;
        announce::mqtt::ParseBrokerUrl("mqtt://127.0.0.1:" + std::to_string(brokerPort), settings,
                                       error);
        settings.node = "bench";
        publishing = announce::mqtt::StartPublishing(settings, "bench", announcer->Lines(), error);
    }
    if (publishing != nullptr) {
        static announce::CallRecorder *const callLog =
            new announce::CallRecorder("", "", nullptr, announcer->Lines());
        callLog->SetObserver(&publishing->Calls());
        announcer->SetCallRecorder(callLog);
    } else {
        std::fprintf(stderr, "tolvane-announce-bench: no MQTT figures (%s)\n",
                     error.empty() ? "mosquitto is missing" : error.c_str());
    }
    std::vector<FollowingDesk> followers(publishing != nullptr ? followerCount : 0);
    for (std::size_t index = 0; index < followers.size(); ++index) {
        if (!StartFollower(followers[index], root, static_cast<int>(index) + 1, brokerPort,
                           module)) {
            followers.resize(index);
            break;
        }
    }
    std::vector<std::vector<int64_t>> followed;  // the baresip calls' first samples on each
    // The sentence of each call, for the floor: the lookup's answer.
    static bench::SpokenSentence spoken;
    host::PluginMonitor &callbacks =
        host::PluginMonitor::Install(*console, spoken.Around(announcer->Lookup()));
    const auto noteRead = [](Clock::time_point at) { g_readAt = Nanoseconds(at); };
    static announce::baresip::BaresipSource *const baresipSource =
        new announce::baresip::BaresipSource("127.0.0.1", std::to_string(callee.ctrl),
                                             announcer->Lines(), noteRead);
    std::vector<announce::CallSource *> sources = {baresipSource};
    std::vector<std::pair<std::string, std::string>> targets = {{"baresip", callee.aor}};
    std::vector<std::string> events = {"CALL_INCOMING read off baresip's control socket"};
    std::vector<int> sipPorts = {callee.sip};
    const std::string socketPath = root + "/twinkle.sock";
    static announce::twinkle::TwinkleSource *const twinkleSource =
        new announce::twinkle::TwinkleSource(socketPath, announcer->Lines(), noteRead);
    TwinklePhone twinklePhone;
    TwinklePhone floorPhone;
    std::size_t twinkleTarget = 0;  // 0: no Twinkle
    const int started = StartedSocket(root + "/started.sock");
    const std::string hookProgram = hook.substr(0, hook.find(' '));
    if (access(hookProgram.c_str(), X_OK) == 0 && twinkleSource->Open(error) &&
        StartTwinkle(twinklePhone, root, "twinkle", hook + " --twinkle-socket " + socketPath)) {
        sources.push_back(twinkleSource);
        twinkleTarget = targets.size();
        targets.emplace_back("twinkle", twinklePhone.aor);
        events.push_back("the call script's message read off the hook socket");
        sipPorts.push_back(twinklePhone.sip);
        if (started < 0 ||
            !StartTwinkle(floorPhone, root, "twinkle-floor",
                          std::string(TOLVANE_BENCH_SCRIPT_START) + " " + root + "/started.sock")) {
            std::fprintf(stderr, "tolvane-announce-bench: no floor for Twinkle\n");
        } else {
            sipPorts.push_back(floorPhone.sip);
        }
    } else {
        std::fprintf(stderr, "tolvane-announce-bench: no Twinkle figures (%s)\n",
                     error.empty() ? "twinkle-console or the hook is missing" : error.c_str());
    }
    bench::InviteCapture invites;
    if (!invites.Open(sipPorts, error)) {
        std::fprintf(stderr, "tolvane-announce-bench: no INVITE figures: %s\n", error.c_str());
    }
    bench::SpeechFileWatch speech(g_waiter);
    if (!speech.Open(wav, error)) {
        std::fprintf(stderr, "tolvane-announce-bench: %s\n", error.c_str());
        return 2;
    }
    announce::baresip::Connection control;
    int status = 0;
    std::vector<std::vector<bench::FirstSound>> figures(targets.size());
    if (OpenControl(control, caller)) {
        std::thread driver(
            [&] { announcer->Run(callbacks, &OnLog, sources, &support::StopRequested); });
        // The followers connect and subscribe (a set-up, not a figure).
        std::this_thread::sleep_for(std::chrono::milliseconds(followers.empty() ? 500 : 2000));
        for (int call = 0; call < calls && status == 0; ++call) {
            for (std::size_t target = 0; target < targets.size() && status == 0; ++target) {
                g_spokeAt = 0;
                g_readAt = 0;
                g_publishedAt = 0;
                speech.Forget();
                invites.Forget();
                const bool following = target == 0 && !followers.empty();
                for (FollowingDesk &desk : followers) {
                    desk.speech->Forget();
                }
                // The bench's own threads' time left out: the captures and
                // the watches of every speech file.
                const auto watched = [&] {
                    double ms = invites.CpuMs() + speech.CpuMs();
                    for (FollowingDesk &desk : followers) {
                        ms += desk.speech->CpuMs();
                    }
                    return ms;
                };
                const double cpuBefore = CpuMs() - watched();
                Command(control, R"({"command":"dial","params":")" + targets[target].second +
                                     R"(","token":"d"})");
                if (!g_waiter.WaitFor(
                        [&] {
                            return g_spokeAt != 0 && speech.Written() != 0 &&
                                   (publishing == nullptr || g_publishedAt != 0) &&
                                   (!following || std::all_of(followers.begin(), followers.end(),
                                                              [](const FollowingDesk &desk) {
                                                                  return desk.speech->Written() !=
                                                                         0;
                                                              }));
                        },
                        std::chrono::seconds(10))) {
                    std::fprintf(stderr, "tolvane-announce-bench: %s call %d was not announced\n",
                                 targets[target].first.c_str(), call + 1);
                    status = 1;
                    break;
                }
                bench::FirstSound sound;
                sound.invite = invites.Arrived();
                sound.event = g_readAt;
                sound.spoke = g_spokeAt;
                sound.written = speech.Written();
                sound.published = g_publishedAt;
                if (following) {
                    followed.emplace_back();
                    for (const FollowingDesk &desk : followers) {
                        followed.back().push_back(desk.speech->Written());
                    }
                }
                Command(control, R"({"command":"hangup","token":"h"})");
                for (int waited = 0; waited < 300 && !callbacks.WorkerEnded(); ++waited) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
                // The followers' utterances over too: their files quiet for
                // a while.
                for (int waited = 0; following && waited < 30; ++waited) {
                    for (FollowingDesk &desk : followers) {
                        desk.speech->Forget();
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    if (std::none_of(followers.begin(), followers.end(),
                                     [](const FollowingDesk &desk) {
                                         return desk.speech->Written() != 0;
                                     })) {
                        break;
                    }
                }
                sound.cpu = CpuMs() - watched() - cpuBefore;
                sound.engine = floor.FirstBuffer(spoken.Last());
                figures[target].push_back(sound);
                std::this_thread::sleep_for(std::chrono::milliseconds(quietMs));
                if (target == twinkleTarget && twinkleTarget != 0 && floorPhone.pid > 0) {
                    figures[target].back().scriptStart =
                        FloorCall(control, floorPhone, invites, started);
                    std::this_thread::sleep_for(std::chrono::milliseconds(quietMs));
                }
            }
        }
        support::RequestStop();
        driver.join();
        if (publishing != nullptr) {
            publishing->Stop();
        }
    } else {
        status = 2;
    }
    for (FollowingDesk &desk : followers) {
        StopFollower(desk);
    }
    floor.Stop();
    speech.Close();
    invites.Close();
    StopTwinkle(twinklePhone);
    StopTwinkle(floorPhone);
    control.Close();
    StopPhone(caller);
    StopPhone(callee);
    if (reader != nullptr) {
        mosquitto_disconnect(reader);
        mosquitto_loop_stop(reader, false);
    }
    if (broker > 0) {
        kill(broker, SIGTERM);
        waitpid(broker, nullptr, 0);
    }
    std::system(("rm -rf '" + root + "'").c_str());
    bool any = false;
    std::printf("tolvane-announce-bench: %s\n", module.c_str());
    for (std::size_t target = 0; target < targets.size(); ++target) {
        if (!figures[target].empty()) {
            any = true;
            bench::PrintFirstSound(targets[target].first, events[target], figures[target]);
        }
    }
    if (!followed.empty()) {
        PrintFollowers(figures[0], followed, followers.size());
    }
    if (!any) {
        return status != 0 ? status : 1;
    }
    return status;
}
