// Change of operator, finance data export and the user report.
#pragma once

// 116: the operator at the command's entry is userAtEntry.
void ChangeOperator(int userAtEntry);
// 123.
void ExportFinanceData();
// 818.
void ShowUserReport();
