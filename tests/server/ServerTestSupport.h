// Fixtures of the server's tests: a temporary program folder, SQL instance and registry, the
// scrambled registry values as the server stores them, and dialogs answered by script with a
// record of what they said.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QString>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/Dialogs.h"
#include "platform/ui/Forms.h"
#include "platform/win/Registry.h"
#include "settings/SharedSettings.h"
#include "tests/server/ServerFixture.h"
#include "tests/support/TempDir.h"

namespace servertest {

// A fresh private folder, removed with everything in it at the end.
class TempDir : public testsupport::TempDir {
public:
    TempDir() : testsupport::TempDir("mwserver") {}
};

// Sets an environment variable for a scope.
class EnvVar {
public:
    EnvVar(const char* name, const std::string& value) : name_(name)
    {
        if (const char* old = ::getenv(name)) old_ = old, had_ = true;
        ::setenv(name, value.c_str(), 1);
    }
    ~EnvVar()
    {
        if (had_) ::setenv(name_, old_.c_str(), 1);
        else ::unsetenv(name_);
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

// The scrambled REG_BINARY values under HKLM "SOFTWARE\Merrowline".
inline std::string ReadScrambled(const std::string& name)
{
    vcl::TRegistry registry;
    registry.SetRootKey(win::HKEY_LOCAL_MACHINE);
    if (!registry.OpenKey("SOFTWARE\\Merrowline", true) || !registry.ValueExists(name)) return {};
    char buffer[128];
    const int n = registry.ReadBinaryData(name, buffer, sizeof buffer);
    return sharedsettings::ScrambleBytes(std::string(buffer, static_cast<size_t>(n)));
}

inline bool WriteScrambled(const std::string& text, const std::string& name)
{
    StoreScrambledValue(name, text);
    return true;
}
// What a dialog said: caption and text, and the MB_ flags of a message box.
struct Said {
    std::string Caption;
    std::string Text;
    unsigned Flags = 0;
    bool operator==(const Said& other) const { return Caption == other.Caption && Text == other.Text; }
};

inline std::ostream& operator<<(std::ostream& out, const Said& said)
{
    return out << "{\"" << said.Caption << "\", \"" << said.Text << "\"}";
}

// Answers every dialog for a scope: message boxes with OK (or the answer pushed for them),
// forms shown modally by the next form action (which fills and clicks them), file dialogs by
// the next file answer. Records the message boxes and the captions of the forms shown.
class Dialogs {
public:
    using FormAction = std::function<void(vcl::TCustomForm*)>;

    Dialogs()
        : scripted_([this](const vcl::TDialogRequest& request) { return answer(request); })
    {
    }

    void OnForm(FormAction action) { formActions_.push_back(std::move(action)); }
    // The file a file dialog chooses; an empty name cancels it.
    void OnFile(std::string fileName) { files_.push_back(std::move(fileName)); }
    // The button the next message box gets.
    void OnMessage(int button) { buttons_.push_back(button); }

    const std::vector<Said>& Messages() const { return messages_; }
    const std::vector<std::string>& Forms() const { return forms_; }
    const std::vector<vcl::TDialogRequest>& FileDialogs() const { return fileDialogs_; }
    void Clear() { messages_.clear(), forms_.clear(), fileDialogs_.clear(); }

private:
    vcl::TDialogAnswer answer(const vcl::TDialogRequest& request)
    {
        vcl::TDialogAnswer result;
        switch (request.Kind) {
        case vcl::TDialogKind::MessageBox:
        case vcl::TDialogKind::MessageDlg:
            messages_.push_back({request.Caption.toStdString(), request.Text.toStdString(), request.Flags});
            result.Result = win::IDOK;
            if (!buttons_.empty()) result.Result = buttons_.front(), buttons_.erase(buttons_.begin());
            break;
        case vcl::TDialogKind::Form:
            forms_.push_back(request.Caption.toStdString());
            if (!formActions_.empty()) {
                FormAction action = std::move(formActions_.front());
                formActions_.erase(formActions_.begin());
                result.Action = [action](const vcl::TDialogRequest& r) { action(r.Form); };
            }
            break;
        case vcl::TDialogKind::OpenFile:
        case vcl::TDialogKind::SaveFile:
            fileDialogs_.push_back(request);
            if (!files_.empty()) {
                result.Value = QString::fromStdString(files_.front());
                result.Result = !files_.front().empty();
                files_.erase(files_.begin());
            }
            break;
        default: break;
        }
        return result;
    }

    vcl::TScriptedDialogs scripted_;
    std::vector<FormAction> formActions_;
    std::vector<std::string> files_;
    std::vector<int> buttons_;
    std::vector<Said> messages_;
    std::vector<std::string> forms_;
    std::vector<vcl::TDialogRequest> fileDialogs_;
};

}  // namespace servertest
