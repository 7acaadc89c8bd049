#pragma once
// The libzip functions that reading and writing archives call, reached through a table so that
// the daemon can start without libzip and load it when it first unpacks or packs an archive.
// Where the build links libzip itself, the table holds the linked functions.

#include <zip.h>

#include <string>

#include "core/error.hpp"

namespace tavrik::zipfile {

struct ZipApi {
  decltype(&::zip_open) open;
  decltype(&::zip_close) close;
  decltype(&::zip_discard) discard;
  decltype(&::zip_strerror) strerror;
  decltype(&::zip_get_error) get_error;
  decltype(&::zip_get_num_entries) get_num_entries;
  decltype(&::zip_get_name) get_name;
  decltype(&::zip_fopen_index) fopen_index;
  decltype(&::zip_fread) fread;
  decltype(&::zip_fclose) fclose;
  decltype(&::zip_file_get_error) file_get_error;
  decltype(&::zip_file_get_external_attributes) file_get_external_attributes;
  decltype(&::zip_file_set_external_attributes) file_set_external_attributes;
  decltype(&::zip_file_add) file_add;
  decltype(&::zip_file_set_dostime) file_set_dostime;
  decltype(&::zip_file_set_mtime) file_set_mtime;
  decltype(&::zip_set_file_compression) set_file_compression;
  decltype(&::zip_source_function) source_function;
  decltype(&::zip_source_buffer) source_buffer;
  decltype(&::zip_source_free) source_free;
  decltype(&::zip_source_make_command_bitmap) source_make_command_bitmap;
  decltype(&::zip_stat_init) stat_init;
  decltype(&::zip_stat_index) stat_index;
  decltype(&::zip_error_init) error_init;
  decltype(&::zip_error_init_with_code) error_init_with_code;
  decltype(&::zip_error_set) error_set;
  decltype(&::zip_error_strerror) error_strerror;
  decltype(&::zip_error_to_data) error_to_data;
  decltype(&::zip_error_fini) error_fini;
};

// libzip's words for one of its error codes (a failed zip_open's), lower-case like our messages.
std::string errorCodeText(const ZipApi& zip, int code);

// The table. A library that cannot be loaded is "cannot load <library>: <reason>", and is tried
// again on the next call. Safe to call from any thread; the table lives as long as the process.
Result<const ZipApi*> zipApi();

// Sets the library that later calls of zipApi() load, for tests, and returns the previous one.
// No effect where libzip is linked.
std::string setZipLibrary(std::string name);

}  // namespace tavrik::zipfile
