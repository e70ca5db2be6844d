#include "desk/WebNavigator.h"

// Filled in with the navigator page.
void ShowWebNavigator() {}
