// The window messages of the main window and the window classes of the programs it talks to.
#pragma once

#include <cstdint>

namespace desk {

constexpr uint32_t MSG_REFRESH_STATUS = 1025;
constexpr uint32_t MSG_REPORT_NOTIFY = 2025;
constexpr uint32_t MSG_ACTIVATE_INSTANCE = 2233;
constexpr uint32_t MSG_RUN_MENU_TAG = 2926;
constexpr uint32_t MSG_SHELL_COMMAND = 2946;
constexpr uint32_t MSG_CRM_REMIND = 2955;

// The messenger: the portal page the shell asks for (wParam the main window, lParam the page),
// and the WM_COPYDATA that hands it a user's code (wParam and dwData).
constexpr uint32_t MSG_MESSENGER_PAGE = 4357;
constexpr uintptr_t MessengerCodeWParam = 8000;
constexpr uintptr_t MessengerCodeData = 999;

// MSG_REPORT_NOTIFY codes the main window sends the report program.
constexpr int ReportTemplateNotStored = 11;
constexpr int ReportLeaving = 12;
constexpr int ReportChildrenClosed = 13;

inline constexpr const char* ReportWindowClass = "TFrmmain_report";
inline constexpr const char* PosWindowClass = "Merrowline MWPOS";
inline constexpr const char* MessengerWindowClass = "WCN_MAIN567";

// How long a message to another program may take before the shell goes on without its answer.
constexpr unsigned OtherProgramTimeoutMs = 5000;

}  // namespace desk
