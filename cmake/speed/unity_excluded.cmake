# Files a unity build compiles alone (paths from the repository root), each with its reason. The
# other files compile cleanly in batches of 32 (QUARNEL_UNITY_BATCH); a file whose file-local
# names (anonymous namespace, static) clash with another file's of the same target gets distinct
# names rather than a place here.
set(QUARNEL_UNITY_EXCLUDED
  cmake/speed/std_instances.cpp  # batched after a file that used vector<uint32_t>, GCC 12 leaves the explicit instantiation without _Vector_base<uint32_t>::_Vector_impl()
  accounts/catalog/fetch/model_list.cpp  # batched, GCC 12 warns maybe-uninitialized on an optional row's destructor (a false alarm it does not raise on the file alone)
  tests/tools/shell/result_text_test.cpp  # its result_text_services() helper is ambiguous beside tools' own (fronts/command_front.h), which other tests include
)
