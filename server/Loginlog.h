// The login-log window: the catalogue's Login rows, newest first, with the company name of the
// account set each client opened, and the command that clears the log.
#pragma once

#include "controls/ZevDBGrid.h"
#include "platform/db/ADODB.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"

class TMwServerForm;

// Shown modally by the main form (btnLogClick). The query shows the rows as they were when it
// was opened (or reopened after clearing). It is a query on the catalogue connection of the
// main form, which the session methods use on other threads: attaching, opening, closing and
// freeing it hold the main form's CatalogueLock, so that it never closes the connection's
// engine session under a running statement. Main thread only.
class TLogForm : public vcl::TForm {
public:
    // Builds the window and opens the query; the query's error (catalogue not reachable) is
    // raised. server must outlive the window.
    TLogForm(vcl::TComponent* owner, TMwServerForm& server);
    // Closes the query and lets go of the catalogue connection before the window goes.
    ~TLogForm() override;

    vcl::TADOQuery* qryLog = nullptr;
    vcl::TDataSource* DataSource1 = nullptr;
    controls::TZevDBGrid* MwbDbGrid1 = nullptr;
    vcl::TPanel* Panel1 = nullptr;
    vcl::TButton* Button1 = nullptr;   // "清除日志"
    vcl::TButton* btnClose = nullptr;  // "关闭"

    void btnCloseClick(vcl::TObject* sender);
    // The main form's ClearLoginLog; when it was not refused, the query is opened again.
    void Button1Click(vcl::TObject* sender);

private:
    void createComponents();
    // Under the catalogue lock: opens the query anew; closes it and detaches it from the
    // catalogue connection.
    void openLog();
    void releaseLog();

    TMwServerForm& server_;
};
