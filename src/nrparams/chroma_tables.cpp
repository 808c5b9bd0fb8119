#include "nrparams/chroma_tables.h"

namespace xel::nrparams {

const ChromaTable& ChromaTableOf(TableId table) {
  if (const ChromaTable* t = Family1Table(table)) return *t;
  if (const ChromaTable* t = Family4Table(table)) return *t;
  if (const ChromaTable* t = Family15Table(table)) return *t;
  if (const ChromaTable* t = Family22Table(table)) return *t;
  // Groups whose tables are not yet written read the default group's.
  return *Family15Table({ModelGroup::k29, TableSet::kPrimary});
}

}  // namespace xel::nrparams
