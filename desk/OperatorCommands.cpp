#include "desk/OperatorCommands.h"

// Filled in with the change of operator, the finance export and the user report.
void ChangeOperator(int) {}
void ExportFinanceData() {}
void ShowUserReport() {}
