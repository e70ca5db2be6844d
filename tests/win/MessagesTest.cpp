#include "platform/win/Messages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "MessageNumbers.h"
#include "TestSupport.h"

using namespace win;
using namespace wintest;

namespace {

class MessagesTest : public ::testing::Test {
protected:
    IsolatedEnvironment env;

    // Starts a helper program with a main window of the class and gives its handle.
    static HWND startWindow(Child& child)
    {
        std::string line = child.ReadLine();
        EXPECT_EQ(line.rfind("READY ", 0), 0u) << line;
        return line.size() > 6 ? std::stoll(line.substr(6)) : 0;
    }

    static size_t socketCount()
    {
        size_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(MessageFolder()))
            if (entry.is_socket()) ++n;
        return n;
    }
};

TEST_F(MessagesTest, AnotherProgramsWindowIsFoundByClassAndAnswersOnItsGuiThread)
{
    Child receiver({"window", "Merrowline MWNovaCrestServer"});
    const HWND window = startWindow(receiver);
    ASSERT_GT(window, 0);
    EXPECT_EQ(FindWindow("merrowline mwnovacrestserver"), window);
    EXPECT_EQ(FindWindow("Merrowline MWPOS"), 0);
    EXPECT_TRUE(IsWindow(window));

    // Sent: the receiver's result comes back.
    EXPECT_EQ(SendMessage(window, MSG_ADD, 40, 2), 42);
    EXPECT_EQ(receiver.ReadLine(), "ADD 40 2 gui");
    ULONG_PTR result = 0;
    EXPECT_NE(SendMessageTimeout(window, MSG_ADD, 7, -10, SMTO_NORMAL, 60000, &result), 0);
    EXPECT_EQ(static_cast<LRESULT>(result), -3);
    EXPECT_EQ(receiver.ReadLine(), "ADD 7 -10 gui");

    // Posted: handled in the order posted.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(PostMessage(window, MSG_ADD, static_cast<WPARAM>(i), 0));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(receiver.ReadLine(), "ADD " + std::to_string(i) + " 0 gui");

    // A handle that names no window.
    EXPECT_FALSE(PostMessage(window ^ 1, MSG_ADD, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);

    EXPECT_EQ(SendMessage(window, MSG_QUIT, 0, 0), 1);
    EXPECT_EQ(receiver.Wait(), 0);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(FindWindow("Merrowline MWNovaCrestServer"), 0);
    EXPECT_EQ(socketCount(), 0u);
}

TEST_F(MessagesTest, ASentMessageToAProgramThatDoesNotAnswerTimesOut)
{
    Child receiver({"window", "TFrmmain_report"});
    const HWND window = startWindow(receiver);
    EXPECT_TRUE(PostMessage(window, MSG_HANG, 0, 0));
    EXPECT_EQ(receiver.ReadLine(), "HANG");

    ULONG_PTR result = 77;
    SetLastError(0);
    EXPECT_EQ(SendMessageTimeout(window, MSG_ADD, 1, 1, SMTO_ABORTIFHUNG, 300, &result), 0);
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
    EXPECT_EQ(result, 77u);
    // Its program still takes posted messages; they wait in its queue.
    EXPECT_TRUE(PostMessage(window, MSG_ADD, 1, 1));

    // Once it is gone its socket is found dead, and removed.
    receiver.Kill();
    EXPECT_EQ(SendMessageTimeout(window, MSG_ADD, 1, 1, SMTO_NORMAL, 60000, &result), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_EQ(FindWindow("TFrmmain_report"), 0);
    EXPECT_EQ(socketCount(), 0u);
}

TEST_F(MessagesTest, CopyDataCarriesBytesBothWays)
{
    Child messenger({"window", "WCN_MAIN567"});
    const HWND other = startWindow(messenger);

    // The helper answers a WM_COPYDATA by sending one back to the window in wParam while this
    // thread still waits for its result: this thread handles it meanwhile.
    std::vector<std::string> received;
    TMessageEndpoint shell("TMainForm", [&](TMessage& m) {
        if (m.Msg != WM_COPYDATA) return;
        const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(m.LParam);
        received.push_back(std::to_string(copy->dwData) + ":" + std::string(static_cast<const char*>(copy->lpData), copy->cbData));
        m.Result = 5;
    });

    const std::string text = std::string("门户\0|page", 11) + std::string(3000, 'x');
    COPYDATASTRUCT data{999, static_cast<DWORD>(text.size()), text.data()};
    const LRESULT answer = SendMessage(other, WM_COPYDATA, static_cast<WPARAM>(shell.Handle()), reinterpret_cast<LPARAM>(&data));
    EXPECT_EQ(answer, static_cast<LRESULT>(text.size()) * 1000 + 5);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], "1000:" + std::string(text.rbegin(), text.rend()));
    std::string line = messenger.ReadLine();
    EXPECT_EQ(line.substr(0, 9), "COPY 999 ");
    EXPECT_EQ(line.substr(line.size() - 4), " gui");

    // Empty data travels too; posting it is refused as the system refuses it.
    COPYDATASTRUCT empty{8000, 0, nullptr};
    EXPECT_EQ(SendMessage(other, WM_COPYDATA, static_cast<WPARAM>(shell.Handle()), reinterpret_cast<LPARAM>(&empty)), 5);
    EXPECT_FALSE(PostMessage(other, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)));
    EXPECT_EQ(GetLastError(), ERROR_MESSAGE_SYNC_ONLY);
}

TEST_F(MessagesTest, ASecondStartFindsTheFirstByClassName)
{
    Child first({"window", "Merrowline MWNova"});
    const HWND window = startWindow(first);

    Child second({"window", "MERROWLINE MWNOVA"});
    EXPECT_EQ(second.ReadLine(), "FOUND " + std::to_string(window) + " 1");
    EXPECT_EQ(second.Wait(), 0);
    EXPECT_EQ(first.ReadLine(), "ACTIVATE 0 0");

    // A program that died leaves its socket behind; the next start is not fooled by it.
    first.Kill();
    Child third({"window", "Merrowline MWNova"});
    const HWND replacement = startWindow(third);
    EXPECT_GT(replacement, 0);
    EXPECT_NE(replacement, window);
    EXPECT_EQ(FindWindow("Merrowline MWNova"), replacement);
    EXPECT_EQ(socketCount(), 1u);
}

TEST_F(MessagesTest, WindowsOfThisProgramTakeMessagesOnTheirOwnThread)
{
    std::atomic<std::thread::id> handledOn;
    TMessageEndpoint window("Local", [&](TMessage& m) {
        handledOn = std::this_thread::get_id();
        m.Result = static_cast<LRESULT>(m.WParam) * 2;
    });
    // Sent on its own thread: handled at once.
    EXPECT_EQ(SendMessage(window.Handle(), MSG_ADD, 21, 0), 42);
    EXPECT_EQ(handledOn.load(), std::this_thread::get_id());
    EXPECT_EQ(FindWindow("local"), window.Handle());

    // Sent from another thread: handled when the owner thread collects it.
    LRESULT fromOther = 0;
    std::thread sender([&] { fromOther = SendMessage(window.Handle(), MSG_ADD, 5, 0); });
    EXPECT_TRUE(window.WaitMessages(60000));
    sender.join();
    EXPECT_EQ(fromOther, 10);
    EXPECT_EQ(handledOn.load(), std::this_thread::get_id());

    // Posted: waits for the owner thread too.
    EXPECT_TRUE(PostMessage(window.Handle(), MSG_ADD, 1, 0));
    EXPECT_TRUE(window.WaitMessages(60000));
    EXPECT_FALSE(window.WaitMessages(0));
}

TEST_F(MessagesTest, RegisteredMessagesHaveOneNumberForEveryProgram)
{
    const UINT here = RegisterWindowMessage("MWNova Refresh");
    EXPECT_GE(here, 0xC000u);
    EXPECT_NE(RegisterWindowMessage("Another"), here);
    Child other({"atom", "mwnova refresh"});
    EXPECT_EQ(other.ReadLine(), std::to_string(here));
    EXPECT_EQ(RegisterWindowMessage(""), 0u);
}

}  // namespace
