#include "term.h"

#include <cstdio>

#include "line_mode.h"

namespace rurida::tool {

// The terminal mode runs a shell on a pty; the Windows edition has none.
int run_term(const Options&) {
    std::fputs("rurida: term is not part of the Windows edition; use send or receive\n", stderr);
    return kUsageError;
}

}  // namespace rurida::tool
