// Fuzzes the typer: statements as a client sends them, typed against a database of money,
// decimal, integer and text columns and run as the typer wrote them (TyperFuzzing.h). The
// corpus (fuzz/corpus/typer) and the dictionary (fuzz/typer.dict) give it type declarations and
// function arguments at their edges.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/TyperFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static typerfuzz::TTyperFuzzing fuzzing;
    fuzzing.Run(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
