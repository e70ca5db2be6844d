// The online-users window: the operator's list of the accepted client sessions, from which one
// user or all users are disconnected, one user is sent a message and all users a broadcast.
#pragma once

#include "controls/ZevDBGrid.h"
#include "platform/db/DBClient.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"

class TMwServerForm;

// Shown modally by the main form (btnClientsClick), which rebuilds its list through
// RefreshCounters while it is open. The list is a copy of the sessions made under the
// channel's lock and SessionLock; the buttons reach the sessions through the main form the
// same way. Main thread only.
class TOnLineForm : public vcl::TForm {
public:
    // Builds the window and fills the list. server must outlive the window.
    TOnLineForm(vcl::TComponent* owner, TMwServerForm& server);

    controls::TZevDBGrid* MwbDbGrid1 = nullptr;
    vcl::TDataSource* DataSource1 = nullptr;
    vcl::TClientDataSet* cdsOnLine = nullptr;
    vcl::TPanel* Panel1 = nullptr;
    vcl::TButton* btnDisOne = nullptr;
    vcl::TButton* btnDisAll = nullptr;
    vcl::TButton* btnSendMsg = nullptr;
    vcl::TButton* btnBorcastMsg = nullptr;
    vcl::TButton* btnOK = nullptr;

    // Makes the list anew, one row per accepted session in the order of the channel's client
    // list; the first row is current afterwards. The grid is suspended meanwhile (also when
    // the walk fails: the rows made so far stay and the error is raised).
    void RefreshList();

    void btnOKClick(vcl::TObject* sender);
    // "Quit" to every accepted session, then a pause of 1.5 s (the main form's DisconnectAll).
    void btnDisAllClick(vcl::TObject* sender);
    // "Quit" to the session of the current row; nothing with an empty list.
    void btnDisOneClick(vcl::TObject* sender);
    // Asks for a text and sends it as "MSN" to the session of the current row (nothing with an
    // empty list or on Cancel).
    void btnSendMsgClick(vcl::TObject* sender);
    // Asks for a text and sends it as "MSN" to every accepted session (also with an empty list).
    void btnBorcastMsgClick(vcl::TObject* sender);

private:
    void createComponents();
    // Sends a push message to the accepted sessions with that ID (any ID: -1).
    void sendTo(int id, const char* method, const std::string& body);
    // Asks for the message; false on Cancel.
    static bool askMessage(QString& text);
    static std::string messageBody(const char* senderName, const QString& text);

    TMwServerForm& server_;
};
