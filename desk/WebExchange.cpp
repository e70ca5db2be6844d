#include "desk/WebExchange.h"

// Filled in with the web data exchange.
void RunWebExchange(int) {}
