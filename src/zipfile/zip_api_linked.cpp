/*
 * Builds the libzip function table from the functions the build links, so zipApi() cannot fail
 * here and hands out the same static table on each call, while setZipLibrary ignores the name it
 * gets and returns an empty one.
 */
#include "zipfile/zip_api.hpp"

namespace tavrik::zipfile {

Result<const ZipApi*> zipApi() {
  // Aggregate initialisation is positional, so these entries must stay in ZipApi's member order.
  // As a function-local static the table is built once, concurrent first calls wait for it as C++
  // requires, and its address stays valid for the rest of the process.
  static const ZipApi api{
      ::zip_open,
      ::zip_close,
      ::zip_discard,
      ::zip_strerror,
      ::zip_get_error,
      ::zip_get_num_entries,
      ::zip_get_name,
      ::zip_fopen_index,
      ::zip_fread,
      ::zip_fclose,
      ::zip_file_get_error,
      ::zip_file_get_external_attributes,
      ::zip_file_set_external_attributes,
      ::zip_file_add,
      ::zip_file_set_dostime,
      ::zip_file_set_mtime,
      ::zip_set_file_compression,
      ::zip_source_function,
      ::zip_source_buffer,
      ::zip_source_free,
      ::zip_source_make_command_bitmap,
      ::zip_stat_init,
      ::zip_stat_index,
      ::zip_error_init,
      ::zip_error_init_with_code,
      ::zip_error_set,
      ::zip_error_strerror,
      ::zip_error_to_data,
      ::zip_error_fini,
  };
  return &api;
}

std::string setZipLibrary(std::string) { return {}; }

}  // namespace tavrik::zipfile
