// The host interface of the real Tolvane.dll: export names, calling
// convention, records, callbacks, message boxes and the module entry.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "PluginFixture.h"
#include "StackCheck.h"
#include "tolvane/LogTexts.h"

namespace tolvane::test {
namespace {

constexpr const char *kLoaded = log_text::kLoaded;
// The DLL's report of a broken SetCallbacks precondition. It is compared whole, with a newline
// added, against the debug output, and searched for as a part of what reaches stderr.
const char kAssertion[] =
    "Assertion failed: cookie && lpLog && lpConnect && lpKey, file Phone, line 59";

// These four empty classes give each group of tests its own suite name while sharing the fixture's
// SetUp and TearDown.
class Exports : public PluginFixture {};
class HostInterface : public PluginFixture {};
class MessageBoxes : public PluginFixture {};
class ModuleEntry : public PluginFixture {};

// Reads the decimal number after the '@': "SetCallState@8" gives 8. The name must contain an '@',
// so pass the decorated form and not the plain one.
uint32_t ArgumentBytes(const char *decorated)
{
    return static_cast<uint32_t>(std::atoi(std::strchr(decorated, '@') + 1));
}

TEST_F(Exports, EveryStdcallExportHasBothNamesForOneFunction)
{
    for (const ExportName &name : kStdcallExports) {
        SCOPED_TRACE(name.plain);
        FARPROC plain = GetProcAddress(plugin.module, name.plain);
        FARPROC decorated = GetProcAddress(plugin.module, name.decorated);
        ASSERT_NE(nullptr, plain);
        ASSERT_NE(nullptr, decorated);
        // Equal addresses prove that the two names are aliases in the export table, not a function
        // and a wrapper around it.
        EXPECT_EQ(reinterpret_cast<void *>(plain), reinterpret_cast<void *>(decorated));
        // No third spelling of the same function.
        EXPECT_EQ(nullptr, GetProcAddress(plugin.module, (std::string("_") + name.plain).c_str()));
        // For Connect this asks for "_Connect@0", the usual C decoration of a stdcall function,
        // which the DLL must not export.
        EXPECT_EQ(nullptr,
                  GetProcAddress(plugin.module, (std::string("_") + name.decorated).c_str()));
    }
    // SomeFunction is cdecl and goes by its plain name alone; an "@4" would announce a callee that
    // removes four bytes.
    EXPECT_NE(nullptr, GetProcAddress(plugin.module, "SomeFunction"));
    EXPECT_EQ(nullptr, GetProcAddress(plugin.module, "SomeFunction@4"));
    EXPECT_EQ(nullptr, GetProcAddress(plugin.module, "_SomeFunction"));
    EXPECT_EQ(nullptr, GetProcAddress(plugin.module, "DllMain"));
    // Ordinals follow the byte order of the names.
    EXPECT_EQ(reinterpret_cast<void *>(GetProcAddress(plugin.module, "Connect")),
              reinterpret_cast<void *>(GetProcAddress(plugin.module, MAKEINTRESOURCEA(1))));
    // Twelve stdcall functions with two names each take ordinals 1 to 24, which leaves 25 for
    // SomeFunction, the last name in byte order.
    EXPECT_EQ(reinterpret_cast<void *>(GetProcAddress(plugin.module, "SomeFunction")),
              reinterpret_cast<void *>(GetProcAddress(plugin.module, MAKEINTRESOURCEA(25))));
    // Capitals sort before small letters, so the 'S' of SetCallState precedes the 'b' of
    // SetCallbacks. SetCallState and SetCallState@8 take 15 and 16, and SetCallbacks follows at
    // 17.
    EXPECT_EQ(reinterpret_cast<void *>(GetProcAddress(plugin.module, "SetCallState")),
              reinterpret_cast<void *>(GetProcAddress(plugin.module, MAKEINTRESOURCEA(15))));
    EXPECT_EQ(reinterpret_cast<void *>(GetProcAddress(plugin.module, "SetCallbacks")),
              reinterpret_cast<void *>(GetProcAddress(plugin.module, MAKEINTRESOURCEA(17))));
}

TEST_F(Exports, StdcallExportsRemoveTheirArgumentsAndSomeFunctionLeavesIt)
{
    PhoneInterfaceDescription description{-7, -7};
    PhoneCapabilities *capabilities = nullptr;
    PhoneSettings settings{0};
    static const char number[] = "201";
    // Turns a pointer into one 32-bit argument word. Nothing is cut off because the host is a
    // 32-bit process, as the 32-bit image headers read further down also require.
    auto word = [](const void *pointer) {
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
    };
    struct Case {
        const char *decorated;
        std::vector<uint32_t> args;
    };
    // The order matters. Connect and Disconnect run before SetCallbacks, so their voice lines find
    // no log and the loaded line is the single one recorded. ShowSettings is the one call here
    // that opens a message box.
    const Case cases[] = {
        {"Connect@0", {}},
        {"Disconnect@0", {}},
        {"GetPhoneCapabilities@4", {word(&capabilities)}},
        {"GetPhoneInterfaceDescription@4", {word(&description)}},
        {"GetPhoneSettings@4", {word(&settings)}},
        {"Ring@4", {0}},
        {"SavePhoneSettings@4", {word(&settings)}},
        {"SetCallState@8", {1, word(number)}},
        {"SetCallbacks@16",
         {kCookie, word(reinterpret_cast<const void *>(Recorder::Log)),
          word(reinterpret_cast<const void *>(Recorder::OnConnect)),
          word(reinterpret_cast<const void *>(Recorder::OnKey))}},
        {"SetGetNumberDescriptionCallback@4", {0}},
        {"SetRegistrationState@4", {3}},
        {"ShowSettings@4", {0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.decorated);
        // Checks the table itself before the raw call: "SetCallbacks@16" must come with four
        // words, since 4 * 4 = 16. A wrong number of words would make the measured stack
        // difference meaningless.
        ASSERT_EQ(ArgumentBytes(c.decorated), 4 * c.args.size());
        const void *function =
            reinterpret_cast<const void *>(GetProcAddress(plugin.module, c.decorated));
        ASSERT_NE(nullptr, function);
        const StackCall call =
            CallMeasuringStack(function, c.args.data(), static_cast<uint32_t>(c.args.size()));
        // Zero means that the stack pointer came back to where it was before the arguments were
        // pushed, so the callee removed them.
        EXPECT_EQ(0, call.stackDelta) << "the caller was left to remove the arguments";
    }
    // The calls did what they say, arguments taken in the right order.
    EXPECT_EQ(1, description.major);
    // Both fields started at -7, so a minor version of 0 shows that it was written and not merely
    // left alone.
    EXPECT_EQ(0, description.minor);
    EXPECT_NE(nullptr, capabilities);
    EXPECT_EQ(1u, settings.first);
    EXPECT_EQ(std::vector<std::string>{kLoaded}, Texts());
    EXPECT_EQ(1u, Recorder::Get().MessageBoxes().size());

    const void *someFunction =
        reinterpret_cast<const void *>(GetProcAddress(plugin.module, "SomeFunction"));
    const uint32_t text[] = {word("cdecl")};
    const StackCall call = CallMeasuringStack(someFunction, text, 1);
    // One word was pushed and is still there after the return, so the stack pointer stands four
    // bytes lower than before.
    EXPECT_EQ(-4, call.stackDelta) << "SomeFunction is cdecl: the caller removes the argument";
    ASSERT_EQ(2u, Recorder::Get().MessageBoxes().size());
    // Index 1, because the ShowSettings call in the loop has already recorded box 0.
    EXPECT_EQ("cdecl", Recorder::Get().MessageBoxes()[1].text);
}

TEST_F(HostInterface, InterfaceDescriptionIsOneZero)
{
    // Neither start value is an expected result, so a field the DLL failed to write would be
    // noticed.
    PhoneInterfaceDescription description{0x11111111, 0x22222222};
    plugin.GetPhoneInterfaceDescription(&description);
    EXPECT_EQ(1, description.major);
    EXPECT_EQ(0, description.minor);
}

TEST_F(HostInterface, CapabilitiesAreOneZeroWordInTheModulesOwnData)
{
    PhoneCapabilities *first = nullptr;
    PhoneCapabilities *second = nullptr;
    plugin.GetPhoneCapabilities(&first);
    plugin.GetPhoneCapabilities(&second);
    ASSERT_NE(nullptr, first);
    // Two calls giving one address show a single record in the DLL, not a new one for each caller.
    // The host therefore has nothing to free.
    EXPECT_EQ(first, second);
    EXPECT_EQ(0u, first->reserved);

    // A module handle is the address at which the image is mapped. From there e_lfanew leads to
    // the NT headers, whose SizeOfImage gives the end of the range that the pointer must lie in.
    auto *base = reinterpret_cast<BYTE *>(plugin.module);
    auto *nt = reinterpret_cast<IMAGE_NT_HEADERS32 *>(
        base + reinterpret_cast<IMAGE_DOS_HEADER *>(base)->e_lfanew);
    const auto *word = reinterpret_cast<BYTE *>(first);
    EXPECT_GE(word, base);
    EXPECT_LT(word, base + nt->OptionalHeader.SizeOfImage) << "not in the module's image";

    // The word is the host's to read; a host that writes it sees its value.
    first->reserved = 0xABCD;
    // Asking again must neither move the record nor set it back to zero.
    plugin.GetPhoneCapabilities(&second);
    EXPECT_EQ(first, second);
    EXPECT_EQ(0xABCDu, second->reserved);
    // The word lives in the DLL, which stays loaded until TearDown, so its first value is put
    // back.
    first->reserved = 0;
}

TEST_F(HostInterface, GetPhoneSettingsWritesOnlyTheFirstField)
{
    uint32_t record[8];
    for (uint32_t &field : record) {
        field = 0xA5A5A5A5u;
    }
    // The DLL is given the address of record[1]. That leaves record[0] as a guard below the
    // settings and record[2] to record[7] as guards above the first field.
    EXPECT_EQ(0, plugin.GetPhoneSettings(reinterpret_cast<PhoneSettings *>(&record[1])));
    EXPECT_EQ(0xA5A5A5A5u, record[0]);
    EXPECT_EQ(1u, record[1]);
    for (int i = 2; i < 8; ++i) {
        // Field numbers count from the address that was passed, so record[2] is reported as field
        // 1.
        EXPECT_EQ(0xA5A5A5A5u, record[i]) << "field " << i - 1;
    }
}

TEST_F(HostInterface, SaveSettingsAndRegistrationStateChangeNothing)
{
    RegisterHost();
    uint32_t record[8];
    for (uint32_t i = 0; i < 8; ++i) {
        // Each word gets its own value, 0x5A000000 to 0x5A000007, so that words changing places
        // would show as well as words being overwritten.
        record[i] = 0x5A000000u + i;
    }
    EXPECT_EQ(0, plugin.SavePhoneSettings(reinterpret_cast<PhoneSettings *>(record)));
    // Negative and very large states are included because the result must not depend on the value.
    for (int32_t state : {0, 1, 2, -1, 0x7FFFFFFF}) {
        EXPECT_EQ(0, plugin.SetRegistrationState(state));
    }
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(0x5A000000u + i, record[i]);
    }
    EXPECT_EQ(std::vector<std::string>{kLoaded}, Texts());
    PhoneInterfaceDescription description{5, 5};
    plugin.GetPhoneInterfaceDescription(&description);
    EXPECT_EQ(1, description.major);
}

TEST_F(HostInterface, SetCallbacksSendsTheLoadedLineWithTheCookieOnTheCallersThread)
{
    plugin.SetCallbacks(kCookie, Recorder::Log, Recorder::OnConnect, Recorder::OnKey);
    std::vector<LogLine> lines = Recorder::Get().Lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(kLoaded, lines[0].text);
    EXPECT_EQ(kCookie, lines[0].cookie);
    // The line arrives on the calling thread, inside SetCallbacks, which is why it can be read
    // straight afterwards without waiting.
    EXPECT_EQ(std::this_thread::get_id(), lines[0].thread);

    // A later SetCallbacks replaces the record, between two rings: the new
    // cookie goes with every line and lookup from then on.
    plugin.SetGetNumberDescriptionCallback(Recorder::Lookup);
    ASSERT_EQ(0, plugin.Connect());
    plugin.SetCallState(1, "5551234");
    plugin.Ring(1);
    // Ring(1) returns while a worker thread does the speaking, so the test waits for an utterance
    // to start before Ring(0) stops it.
    ASSERT_TRUE(FakeSapi::WaitForUtterances(1));
    plugin.Ring(0);
    ASSERT_FALSE(Recorder::Get().Lookups().empty());
    EXPECT_EQ(kCookie, Recorder::Get().Lookups()[0].cookie);

    // Forgets the first registration's lines and lookups, so that the loops below see only what
    // came after the cookie changed to 7.
    Recorder::Get().Reset();
    plugin.SetCallbacks(7, Recorder::Log, Recorder::OnConnect, Recorder::OnKey);
    plugin.Ring(1);
    // The voice's count runs on from the first ring, whose utterance is included in the two.
    ASSERT_TRUE(FakeSapi::WaitForUtterances(2));
    plugin.Ring(0);
    plugin.Disconnect();
    lines = Recorder::Get().Lines();
    // At least five, not exactly five: how often the worker speaks before Ring(0) depends on
    // timing.
    ASSERT_GE(lines.size(), 5u) << "loaded, ring thread, speaking, COM, released";
    EXPECT_EQ(kLoaded, lines[0].text);
    // Disconnect lets the voice go, so its line has to be the last.
    EXPECT_EQ("Tolvane: Voice released.", lines.back().text);
    for (const LogLine &line : lines) {
        EXPECT_EQ(7u, line.cookie) << line.text;
    }
    const std::vector<LookupCall> lookups = Recorder::Get().Lookups();
    ASSERT_FALSE(lookups.empty());
    for (const LookupCall &lookup : lookups) {
        EXPECT_EQ(7u, lookup.cookie) << "a lookup after the new registration";
    }
    EXPECT_EQ(0, Recorder::Get().ConnectOrKeyCalls()) << "lpConnect and lpKey are never called";
    EXPECT_TRUE(Recorder::Get().DebugStrings().empty());
}

// Runs `body` with the C runtime's stderr going into a file; returns what
// was written.
std::string CaptureStderr(const std::function<void()> &body)
{
    char directory[MAX_PATH];
    char path[MAX_PATH];
    GetTempPathA(MAX_PATH, directory);
    // With 0 as the unique number the function also creates the file, which is why _open below
    // needs no _O_CREAT.
    GetTempFileNameA(directory, "tlv", 0, path);
    // Sends text that is already buffered to the old destination, so it does not end up in the
    // capture.
    std::fflush(stderr);
    // Keeps a second descriptor for the real stderr, through which it is restored after the body
    // has run.
    const int saved = _dup(2);
    const int file = _open(path, _O_WRONLY | _O_TRUNC | _O_BINARY);
    _dup2(file, 2);
    body();
    // Must come before descriptor 2 is switched back, or buffered text from the body would miss
    // the file.
    std::fflush(stderr);
    _dup2(saved, 2);
    _close(saved);
    _close(file);
    std::ifstream in(path, std::ios::binary);
    std::stringstream captured;
    captured << in.rdbuf();
    // Windows does not delete the file while this stream holds it open, so it is closed first.
    in.close();
    DeleteFileA(path);
    return captured.str();
}

TEST_F(HostInterface, BreachedPreconditionIsReportedAndTheHostLivesOn)
{
    // One SetCallbacks call. The first four rows each break a single condition of the assertion,
    // and the last breaks them all.
    struct Case {
        const char *what;
        uint32_t cookie;
        TolvaneLogCallback log;
        TolvaneConnectCallback connect;
        TolvaneKeyCallback key;
    };
    const Case cases[] = {
        {"cookie 0", 0, Recorder::Log, Recorder::OnConnect, Recorder::OnKey},
        {"no lpLog", kCookie, nullptr, Recorder::OnConnect, Recorder::OnKey},
        {"no lpConnect", kCookie, Recorder::Log, nullptr, Recorder::OnKey},
        {"no lpKey", kCookie, Recorder::Log, Recorder::OnConnect, nullptr},
        {"nothing at all", 0, nullptr, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A complete registration first, so what the breach stores shows.
        plugin.SetCallbacks(1, Recorder::Log, Recorder::OnConnect, Recorder::OnKey);
        // Drops the complete registration's own loaded line, so that lines[0] below belongs to the
        // breaching call.
        Recorder::Get().Reset();

        const std::string stderrText =
            CaptureStderr([&] { plugin.SetCallbacks(c.cookie, c.log, c.connect, c.key); });
        // Exactly one debug string is expected, even for the row that breaks all four conditions.
        EXPECT_EQ(std::vector<std::string>{std::string(kAssertion) + "\n"},
                  Recorder::Get().DebugStrings());
        EXPECT_NE(std::string::npos, stderrText.find(kAssertion)) << stderrText;

        // The values were stored: the next line goes to what was given.
        ASSERT_EQ(0, plugin.Connect());
        // Connecting and disconnecting produce one line each, which with the loaded line makes the
        // three expected below.
        plugin.Disconnect();
        const std::vector<LogLine> lines = Recorder::Get().Lines();
        if (c.log != nullptr) {
            ASSERT_EQ(3u, lines.size());
            EXPECT_EQ(kLoaded, lines[0].text);
            EXPECT_EQ("Tolvane: Voice created.\n", lines[1].text);
            EXPECT_EQ("Tolvane: Voice released.", lines[2].text);
            for (const LogLine &line : lines) {
                // For the first row this means cookie 0: the bad value is passed on, not replaced
                // by the earlier 1.
                EXPECT_EQ(c.cookie, line.cookie);
            }
        } else {
            // The message reads lines[0] only when the check fails, and then there is at least one
            // line.
            EXPECT_TRUE(lines.empty()) << lines[0].text;
        }
    }
    EXPECT_EQ(0, Recorder::Get().ConnectOrKeyCalls());
}

TEST_F(HostInterface, LinesBeforeSetCallbacksAreDropped)
{
    // Every kind of line, the formatted one included, before any log exists.
    FakeSapi::ScriptSpeakResults({E_FAIL});
    FakeSapi::SetSpeakTime(200);  // the worker is surely alive while it speaks
    // Has to come before Ring(1), because only threads that speak after this call have their
    // handles kept.
    FakeSapi::KeepSpeakingThreads();
    ASSERT_EQ(0, plugin.Connect());
    plugin.SetCallState(1, "201");
    plugin.Ring(1);
    ASSERT_TRUE(FakeSapi::WaitForUtterances(1));
    // The worker's last line comes after the ring is marked ended: wait for
    // the worker's thread itself to end.
    ASSERT_TRUE(FakeSapi::WaitForSpeakingThreadsToEnd(5000));
    // Checked ahead of Disconnect, so the worker must have released the voice by itself after the
    // failed Speak.
    EXPECT_EQ(0, FakeSapi::OutstandingReferences());
    plugin.Ring(0);
    plugin.Disconnect();
    EXPECT_TRUE(Recorder::Get().Lines().empty());

    plugin.SetCallbacks(kCookie, Recorder::Log, Recorder::OnConnect, Recorder::OnKey);
    // The earlier lines are gone for good: registering a log does not replay them.
    EXPECT_EQ(std::vector<std::string>{kLoaded}, Texts());
}

TEST_F(MessageBoxes, ShowSettingsIsOwnedByTheParentAndSomeFunctionHasNoOwner)
{
    RegisterHost();
    const HWND parent = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x00012345));
    plugin.ShowSettings(parent);
    // The bytes above 0x7F must reach the box unchanged, without any conversion between code
    // pages.
    plugin.SomeFunction("Caller said: h\xE9llo \x80");
    plugin.SomeFunction("");
    const std::vector<MessageBoxCall> boxes = Recorder::Get().MessageBoxes();
    ASSERT_EQ(3u, boxes.size());
    EXPECT_EQ(parent, boxes[0].owner);
    EXPECT_EQ("No additional settings.", boxes[0].text);
    EXPECT_EQ("Device DLL", boxes[0].caption);
    EXPECT_EQ(64u, boxes[0].flags);
    EXPECT_EQ(nullptr, boxes[1].owner);
    EXPECT_EQ("Caller said: h\xE9llo \x80", boxes[1].text);
    EXPECT_EQ("DLL Message", boxes[1].caption);
    EXPECT_EQ(64u, boxes[1].flags);
    // An empty text still opens a box. A null pointer would have been recorded as "<null>", so
    // this also shows that a real string was passed.
    EXPECT_EQ("", boxes[2].text);
    EXPECT_EQ(64u, boxes[2].flags);
    EXPECT_EQ(std::vector<std::string>{kLoaded}, Texts());
}

// Ends at once; starting and ending it is enough to make the loader notify the DLL of a thread.
DWORD WINAPI NothingToDo(LPVOID)
{
    return 0;
}

TEST_F(ModuleEntry, LoadingAndUnloadingStartNothing)
{
    // SetUp has already loaded the DLL, so it is unloaded first to give the rounds a count without
    // it.
    UnloadPlugin();
    ASSERT_TRUE(WaitUntilUnmapped(2000));
    // The system DLLs it imports are loaded already, so only the plug-in's own
    // doing could add a thread.
    LoadLibraryA("ole32.dll");
    // Neither library is freed again, so both stay loaded through all the rounds.
    LoadLibraryA("user32.dll");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const int before = ThreadsOfThisProcess();
        ASSERT_GT(before, 0);
        LoadPlugin();
        // Leaves time for a thread started during loading to appear in the count.
        Sleep(100);
        EXPECT_EQ(before, ThreadsOfThisProcess()) << "loading started a thread";
        EXPECT_TRUE(Recorder::Get().Lines().empty());

        // Thread attach and detach notifications come and go harmlessly.
        HANDLE thread = CreateThread(nullptr, 0, &NothingToDo, nullptr, 0, nullptr);
        ASSERT_NE(nullptr, thread);
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);

        // The module entry routine itself answers success for those reasons.
        auto *base = reinterpret_cast<BYTE *>(plugin.module);
        auto *nt = reinterpret_cast<IMAGE_NT_HEADERS32 *>(
            base + reinterpret_cast<IMAGE_DOS_HEADER *>(base)->e_lfanew);
        // DllMain is not exported, so the entry routine is found through the image header, at the
        // address the loader itself uses.
        auto entry = reinterpret_cast<BOOL(WINAPI *)(HINSTANCE, DWORD, LPVOID)>(
            base + nt->OptionalHeader.AddressOfEntryPoint);
        EXPECT_EQ(TRUE, entry(plugin.module, DLL_THREAD_ATTACH, nullptr));
        EXPECT_EQ(TRUE, entry(plugin.module, DLL_THREAD_DETACH, nullptr));

        UnloadPlugin();
        EXPECT_TRUE(WaitUntilUnmapped(2000));
        // Each round compares with its own starting count, so a thread left behind is reported in
        // the round that left it.
        EXPECT_EQ(before, ThreadsOfThisProcess()) << "unloading left or ended a thread";
    }
    // Loads the DLL once more so that TearDown can disconnect the voice created below and check
    // that its references are gone.
    LoadPlugin();
    // Fresh state after a reload: nothing registered, so nothing is logged.
    EXPECT_EQ(0, plugin.Connect());
    EXPECT_TRUE(Recorder::Get().Lines().empty());
}

}  // namespace
}  // namespace tolvane::test
