#include "nrparams/chroma_tables.h"

namespace xel::nrparams {

const ChromaTable& ChromaTableOf(TableId table) {
  for (const ChromaTable* (*family)(TableId) : {Family1Table, Family4Table, Family15Table, Family22Table})
    if (const ChromaTable* t = family(table)) return *t;
  // Every stored table belongs to a family; the default group's is the answer of last resort.
  return *Family15Table({ModelGroup::k29, TableSet::kPrimary});
}

}  // namespace xel::nrparams
