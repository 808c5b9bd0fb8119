// The built-in chroma tables by group, in four families of kin tables (one file each).
#pragma once

#include "nrparams/chroma_frame.h"
#include "nrparams/model_group.h"

namespace xel::nrparams {

// The table a request reads.
const ChromaTable& ChromaTableOf(TableId table);

// The tables of each family file.
const ChromaTable* Family1Table(TableId table);   // groups 1, 7, 12, 13, 17, 18, 21 and 23
const ChromaTable* Family4Table(TableId table);   // groups 2 to 6, 8 to 10, 24, 26 and 27
const ChromaTable* Family22Table(TableId table);  // groups 22, 25 and 28
const ChromaTable* Family15Table(TableId table);  // groups 11, 14, 15, 16, 19, 20 and the default group

}  // namespace xel::nrparams
