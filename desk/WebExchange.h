// Web data exchange: one work of the exchange by its code, done by the web package's
// "SHOWMWWEB" with a parameter list describing the installation and the open account set.
// GUI thread.
#pragma once

namespace vcl {
class TParams;
}

// The 23 start-up parameters ("Result" the one output); the caller owns the list.
vcl::TParams* BuildStartupParams();

// Closes the child windows (a refusal ends the job), hands the package the work, then, for
// work 2 with a "Result", reads the account set's parameters again when the catalogue lists
// it. What the services or the query raise goes to the caller.
void RunWebExchange(int work);
