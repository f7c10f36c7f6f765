# Files a unity build compiles alone (paths from the repository root), each with its reason. All
# other files of each target compile cleanly as one translation unit, so any batching of them is
# safe; a file whose file-local names (anonymous namespace, static) clash with another file's of
# the same target gets distinct names rather than a place here.
set(QUARNEL_UNITY_EXCLUDED
  accounts/catalog/fetch/model_list.cpp  # batched, GCC 12 warns maybe-uninitialized on an optional row's destructor (a false alarm it does not raise on the file alone)
)
