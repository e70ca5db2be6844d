// Change of operator (116), finance data export (123) and the user report (818). GUI thread.
#pragma once

// 116: the packages' choice of operator; when the operator changed (from userAtEntry, the
// operator when the command began), every child window but the navigators is closed, the new
// operator's privileges are set and the start-up reminders run again for the new operator.
void ChangeOperator(int userAtEntry);
// 123: hands the open account set's connection data to Zaz.dll's OutPutZAZText_MSSQL. A
// library or entry that cannot be found, or a call that raises, is reported ("错误").
void ExportFinanceData();
// 818: the user-defined reports with the operator's rights.
void ShowUserReport();
