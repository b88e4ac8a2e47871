// tolvane-announce-bench: how long tolvane-announce takes from a CALL_INCOMING
// read off baresip's control socket to the first utterance started (the
// plug-in's "TTS SAPI Speaking..." line), over real calls between two baresip
// softphones on the loopback.  Prints the median and the worst; not a test.
//
//     build/native/bench/tolvane-announce-bench [--calls N] [--module PATH]
//
// The plug-in speaks into a WAV file in a scratch folder (TOLVANE_SPEECH_FILE),
// so no sound device is needed.
#include <signal.h>
#include <sys/socket.h>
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
#include <string>
#include <thread>
#include <vector>

#include "Announcer.h"
#include "Console.h"
#include "ModuleLoader.h"
#include "PluginLog.h"
#include "PluginMonitor.h"
#include "Signals.h"
#include "SpeechFile.h"
#include "baresip/BaresipSource.h"
#include "baresip/Connection.h"
#include "baresip/Netstring.h"

using namespace tolvane;
using Clock = std::chrono::steady_clock;

namespace {

std::atomic<int64_t> g_readAt{0};   // ns since the clock's epoch; 0: none yet
std::atomic<int64_t> g_spokeAt{0};  // the first utterance after g_readAt

int64_t Nanoseconds(Clock::time_point time)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

int32_t TOLVANE_CALL OnLog(uint32_t cookie, const char *text)
{
    if (text != nullptr && std::strcmp(text, host::log_text::kSpeaking) == 0 && g_readAt != 0) {
        int64_t none = 0;
        g_spokeAt.compare_exchange_strong(none, Nanoseconds(Clock::now()));
    }
    return host::PluginMonitor::LogCallback()(cookie, text);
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

// Waits until `done` or `limit` has passed.
template <class Done>
bool WaitUntil(Done done, std::chrono::milliseconds limit)
{
    const auto until = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    int calls = 20;
    std::string module;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--calls") == 0) {
            calls = std::max(1, std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--module") == 0) {
            module = argv[i + 1];
        }
    }
    if (module.empty()) {
        module = TOLVANE_BENCH_MODULE;  // the module of this build
    }
    std::string error;
    host::Module *loaded = host::LoadModule(module, error);
    PluginEntryPoints plugin{};
    std::string missing;
    if (loaded == nullptr || !host::ResolvePlugin(loaded, plugin, missing)) {
        std::fprintf(stderr, "tolvane-announce-bench: cannot use %s: %s%s\n", module.c_str(),
                     error.c_str(), missing.c_str());
        return 2;
    }
    char scratch[] = "/tmp/tolvane-announce-bench-XXXXXX";
    if (mkdtemp(scratch) == nullptr || !announce::StartNetworking(error)) {
        std::perror("tolvane-announce-bench");
        return 2;
    }
    const std::string root = scratch;
    host::UseSpeechFile(root + "/speech.wav", error);
    const std::string tone = root + "/tone.wav";
    WriteTone(tone);
    Phone caller = StartPhone(root, "caller", "2015551", tone);
    Phone callee = StartPhone(root, "callee", "b", tone);

    static host::Console *const console = new host::Console("tolvane-announce-bench", true);
    static announce::Announcer *const announcer =
        new announce::Announcer(plugin, *console, nullptr);
    announce::InstallStopHandlers(announcer->Wakeup());
    host::PluginMonitor &callbacks = host::PluginMonitor::Install(*console, announcer->Lookup());
    static announce::baresip::BaresipSource *const source = new announce::baresip::BaresipSource(
        "127.0.0.1", std::to_string(callee.ctrl), announcer->Lines(),
        [](Clock::time_point at) { g_readAt = Nanoseconds(at); });
    announce::baresip::Connection control;
    int status = 0;
    std::vector<double> latencies;
    if (OpenControl(control, caller)) {
        std::thread driver(
            [&] { announcer->Run(callbacks, &OnLog, {source}, &announce::StopRequested); });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        for (int call = 0; call < calls && status == 0; ++call) {
            g_spokeAt = 0;
            g_readAt = 0;
            Command(control, R"({"command":"dial","params":")" + callee.aor + R"(","token":"d"})");
            if (!WaitUntil([] { return g_spokeAt != 0; }, std::chrono::seconds(10))) {
                std::fprintf(stderr, "tolvane-announce-bench: call %d was not announced\n",
                             call + 1);
                status = 1;
                break;
            }
            latencies.push_back(static_cast<double>(g_spokeAt - g_readAt) / 1e6);
            Command(control, R"({"command":"hangup","token":"h"})");
            WaitUntil([&] { return callbacks.WorkerEnded(); }, std::chrono::seconds(30));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        announce::RequestStop();
        driver.join();
    } else {
        status = 2;
    }
    control.Close();
    StopPhone(caller);
    StopPhone(callee);
    std::system(("rm -rf '" + root + "'").c_str());
    if (latencies.empty()) {
        return status != 0 ? status : 1;
    }
    std::sort(latencies.begin(), latencies.end());
    const double median =
        latencies.size() % 2 == 1
            ? latencies[latencies.size() / 2]
            : (latencies[latencies.size() / 2 - 1] + latencies[latencies.size() / 2]) / 2;
    std::printf(
        "CALL_INCOMING read off the socket -> first utterance started, %zu loopback "
        "calls through %s:\n  median %.3f ms, worst %.3f ms\n",
        latencies.size(), module.c_str(), median, latencies.back());
    return status;
}
