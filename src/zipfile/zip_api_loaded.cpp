/*
 * Builds the libzip function table by loading the shared library at run time instead of linking
 * it. libzip() owns one platform::LazyLibrary for the process, naming the library and the bind
 * step that turns it into a table; zipApi() asks that object for the table and setZipLibrary
 * changes the name later loads use. Loading the library, keeping the table and handing back a load
 * error are done by LazyLibrary, and this code supplies only the name and the symbol binding.
 */
#include "platform/library.hpp"
#include "zipfile/zip_api.hpp"

namespace tavrik::zipfile {

namespace {

// Binds each member of the table to the exported symbol of the same name and returns the table
// only when every lookup succeeded, so a caller never receives a partly bound table.
Result<ZipApi> bind(const platform::SharedLibrary& lib) {
  // Value-initialised, so every function pointer is null until its lookup fills it.
  ZipApi api{};
  // Every Function call runs while the initializer list is built, before the loop looks at any
  // result, so all symbols are looked up and only the first failure in list order is reported.
  for (Status st : {
           lib.Function("zip_open", api.open),
           lib.Function("zip_close", api.close),
           lib.Function("zip_discard", api.discard),
           lib.Function("zip_strerror", api.strerror),
           lib.Function("zip_get_error", api.get_error),
           lib.Function("zip_get_num_entries", api.get_num_entries),
           lib.Function("zip_get_name", api.get_name),
           lib.Function("zip_fopen_index", api.fopen_index),
           lib.Function("zip_fread", api.fread),
           lib.Function("zip_fclose", api.fclose),
           lib.Function("zip_file_get_error", api.file_get_error),
           lib.Function("zip_file_get_external_attributes", api.file_get_external_attributes),
           lib.Function("zip_file_set_external_attributes", api.file_set_external_attributes),
           lib.Function("zip_file_add", api.file_add),
           lib.Function("zip_file_set_dostime", api.file_set_dostime),
           lib.Function("zip_file_set_mtime", api.file_set_mtime),
           lib.Function("zip_set_file_compression", api.set_file_compression),
           lib.Function("zip_source_function", api.source_function),
           lib.Function("zip_source_buffer", api.source_buffer),
           lib.Function("zip_source_free", api.source_free),
           lib.Function("zip_source_make_command_bitmap", api.source_make_command_bitmap),
           lib.Function("zip_stat_init", api.stat_init),
           lib.Function("zip_stat_index", api.stat_index),
           lib.Function("zip_error_init", api.error_init),
           lib.Function("zip_error_init_with_code", api.error_init_with_code),
           lib.Function("zip_error_set", api.error_set),
           lib.Function("zip_error_strerror", api.error_strerror),
           lib.Function("zip_error_to_data", api.error_to_data),
           lib.Function("zip_error_fini", api.error_fini),
       })
    if (!st) return fail(st.error());
  return api;
}

platform::LazyLibrary<ZipApi>& libzip() {
  // One library object for the whole process, named by its versioned soname; the bind function is
  // what turns the loaded library into a ZipApi.
  static platform::LazyLibrary<ZipApi> lib("libzip.so.4", bind);
  return lib;
}

}  // namespace

// Either a pointer to the table held by the lazy library, or the error from loading or binding it.
Result<const ZipApi*> zipApi() { return libzip().Get(); }

std::string setZipLibrary(std::string name) { return libzip().Use(std::move(name)); }

}  // namespace tavrik::zipfile
