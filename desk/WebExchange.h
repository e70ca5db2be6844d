// Web data exchange: one work of the exchange by its code.
#pragma once

void RunWebExchange(int work);
