// TMyThread: stores one report template of the report program in the account set's table
// "report" (row rptid, blob data) from the file <temp folder><id>.zrp, on a thread of its own
// while the GUI thread waits for it (the default connection is not touched meanwhile). A
// template not stored, for whatever reason, is told to the report program's window by a
// posted MSG_REPORT_NOTIFY with code 11. Created suspended (Start runs it), not freed on
// termination: its creator waits for it and frees it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/Thread.h"
#include "platform/win/WinTypes.h"

class TMyThread : public vcl::TThread {
public:
    TMyThread(int reportId, win::HWND notifyWindow);
    ~TMyThread() override;

    int ReportID() const { return FReportID; }
    win::HWND NotifyWindow() const { return FNotifyWindow; }
    // The statement that reads the template's row.
    static std::string Statement(int reportId);

protected:
    void Execute() override;

private:
    // Reads the row and stores the file in it; false when there is no row or any step fails.
    bool store();

    int FReportID;
    win::HWND FNotifyWindow;
};
