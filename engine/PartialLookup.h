#pragma once

// The partial table as PluckEngine::partial and the pluck's lanes read it, and the
// row-level step of the lookup, exposed so that tests can feed it rows that the
// measured table does not hold.
#include "engine/PartialRow.h"
#include "engine/PartialTable.h"
#include "engine/PluckEngine.h"

namespace PartialLookup
{
    // Field i (0..5) of row a with the measurement's gaps filled from the row's other
    // component or, failing that, from other, the same partial in the other layer.
    // soft says that a is the soft row.
    double comp (const double* a, const double* other, int i, bool soft);

    // The table with its gaps filled (comp) and its ring times as logarithms, which is
    // all of the lookup that does not depend on the pitch and the layer weight; field
    // by field so that lanes run over the partials, padded to whole groups with zeros.
    struct FilledTable
    {
        double v[kNumAnchors][kNumLayers][PartialRow::count][PluckEngine::kPartialsPadded];
    };

    // Built once, on first use (the engine's constructor prepares, which reads it).
    const FilledTable& filled();

    // The anchor pair (j, j + 1) of a pitch and its weight x between them.
    void anchorPair (double note, int& j, double& x);
}
