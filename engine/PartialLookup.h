#pragma once

// The row-level step of PluckEngine::partial, exposed so that tests can feed it rows
// that the measured table does not hold.
namespace PartialLookup
{
    // Field i (0..5) of row a with the measurement's gaps filled from the row's other
    // component or, failing that, from other, the same partial in the other layer.
    // soft says that a is the soft row.
    double comp (const double* a, const double* other, int i, bool soft);
}
