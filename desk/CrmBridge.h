// The bridge between the business packages and the CRM and OA packages: CRM_Call answers the
// names the CRM and OA packages call through the extension interface (privileges, locks, key
// values, lookup datasets, bill forms, reports, menu commands), and the two builders send
// those packages the description of the open account set. GUI thread only.
#pragma once

#include <string>

#include "platform/core/Classes.h"

class TMWParamList;

// Registers CRM_Call under the bridge's 29 names with the extension interface.
void RegisterCrmFunctions();

// The handler of the bridge's names (and of "LOOKUPSYSPARAM", which is not registered): the
// name and the argument count after upper-casing ASCII letters; the arguments come from the
// list and the answer goes into it under "Result". Always 0. A row that reads or answers does
// nothing without a list. A list value that does not convert to what the row reads raises the
// variant conversion error; what the public package, a business function or the query raises
// goes on to the caller.
long CRM_Call(const std::string& name, const std::string& argument, TMWParamList* list);

// The names CRM_Call is registered under, in order.
extern const char* const CrmFunctionNames[29];

// The value of an option of the CRM (crmv_options on the server); empty when there is none.
// The name travels as a bound parameter.
std::string LookupSysParam(const std::string& optionName);
// The module id registered for a privileged form (the name not counting letter case); 0 when
// none or empty. Raises EConvertError when the registered id is not a whole number.
int FindPrivilegedFormId(const std::string& formName);
// A panel button of a lookup grid combo: "编辑" does nothing; outside a branch account set
// "置空" is button 1 and "查找" button 2; then the public package's add-new dialog.
void DoLookupComboButton(vcl::TObject* combo, int index, const std::string& caption, int moduleId);
// Send the CRM ("SETCRMSYSINFO") and the OA ("SYSINFOLOAD") package the description of the
// open account set. A start year and month that make no date raise EConvertError before
// anything is sent.
void SendCrmSysInfo();
void SendOaSysInfo();
