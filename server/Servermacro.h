// The build's edition settings: constants of this build that choose the product number, the
// header picture, the help file, the about box, the database prefix and the admission test of
// the session handshake.
#pragma once

namespace servermacro {

// The product number: database prefix, maintenance keys, the handshake's product test.
constexpr int GetProductNumber() { return 103; }
constexpr bool IsProduct201() { return GetProductNumber() == 201; }
// A network build: "N" in the database prefix, maintenance version "1-".
constexpr bool IsNetworkBuild() { return true; }
// Non-Internet clients must come as one-user point-of-sale clients; the port is also written
// for the current user, where the client program on this computer reads it.
constexpr bool IsOneUserBuild() { return true; }

constexpr bool IsEditionA() { return false; }
constexpr bool IsEditionB() { return false; }
constexpr bool IsEditionC() { return false; }
constexpr bool IsEditionK() { return false; }
constexpr bool IsEditionD() { return IsEditionK(); }
constexpr bool IsEditionE() { return false; }
constexpr bool IsEditionF() { return false; }
constexpr bool IsEditionG() { return false; }
constexpr bool IsEditionH() { return true; }
constexpr bool IsEditionI() { return false; }
constexpr bool IsEditionL() { return false; }
constexpr bool IsEditionM() { return false; }

constexpr const char* GetProductTitle() { return "MerrowNovaTarn Surge"; }

}  // namespace servermacro
