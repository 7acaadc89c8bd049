/*
 * Reads a zip archive opened read-only through a ZipApi function table. Open yields a Reader that
 * owns the archive handle. size and entry describe entries by index, and copyTo and read extract
 * one entry into a file or into memory. Library errors come back as lower-cased text, and
 * entryTarget maps an entry name to a path under an extraction root, or to nothing when it would
 * land outside that root.
 */
#include "zipfile/reader.hpp"

#include <cerrno>
#include <cstdio>
#include <vector>

#include "core/strings.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "zipfile/zip_api.hpp"

namespace tavrik::zipfile {

namespace fs = std::filesystem;

// Holds the function table together with the open handle. The destructor passes a non-null handle
// to discard, so the archive is released when the Reader goes.
struct Reader::Impl {
  const ZipApi* zip = nullptr;
  zip_t* za = nullptr;
  ~Impl() {
    if (za != nullptr) zip->discard(za);
  }
};

// Backslashes become slashes first. After that, empty, absolute, drive-letter ("C:x") and any
// "..“-leading names are refused. The lexical normalization and the inside check then catch climbs
// hidden in the middle of a name: under root "/r", "a/../b" gives "/r/b", while "a/../../x" gives
// "/x" and is refused.
std::optional<fs::path> entryTarget(const fs::path& root, std::string_view name) {
  const std::string rel = strings::replaceAll(std::string(name), "\\", "/");
  if (rel.empty() || rel.front() == '/' || strings::hasPrefix(rel, "..") ||
      (rel.size() > 1 && rel[1] == ':'))
    return std::nullopt;
  const fs::path base = root.lexically_normal();
  fs::path target = (base / fs::path(rel)).lexically_normal();
  if (!files::isStrictlyInside(target, base)) return std::nullopt;
  return target;
}

Reader::Reader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Reader::~Reader() = default;
Reader::Reader(Reader&&) noexcept = default;

// Turns a numeric open error into text through a temporary zip_error_t, which is finalized after
// its message has been copied.
std::string errorCodeText(const ZipApi& zip, int code) {
  zip_error_t e;
  zip.error_init_with_code(&e, code);
  std::string text = strings::toLower(zip.error_strerror(&e));
  zip.error_fini(&e);
  return text;
}

Result<Reader> Reader::Open(const fs::path& archive) {
  auto api = zipApi();
  // When the library functions cannot be had, the error is wrapped with the archive path.
  if (!api) return fail(wrap("open archive " + platform::pathToUtf8(archive) + ": ", api.error()));
  const ZipApi& zip = **api;
  int zerr = 0;
  zip_t* za = zip.open(platform::pathToUtf8(archive).c_str(), ZIP_RDONLY, &zerr);
  if (za == nullptr) {
    return fail("open archive " + platform::pathToUtf8(archive) + ": " + errorCodeText(zip, zerr));
  }
  auto impl = std::make_unique<Impl>();
  impl->zip = &zip;
  impl->za = za;
  return Reader(std::move(impl));
}

// A negative count from the library is reported as 0 entries.
int64_t Reader::size() const {
  zip_int64_t n = impl_->zip->get_num_entries(impl_->za, 0);
  return n < 0 ? 0 : n;
}

bool Reader::entry(int64_t index, Entry& out) const {
  auto idx = static_cast<zip_uint64_t>(index);
  const char* stored = impl_->zip->get_name(impl_->za, idx, ZIP_FL_ENC_GUESS);
  // Entries with no name or an empty name are reported as unusable. This also keeps the name
  // non-empty for the back() calls below.
  if (stored == nullptr || *stored == '\0') return false;
  out.name = stored;
  zip_uint8_t opsys = 0;
  zip_uint32_t attrs = 0;
  impl_->zip->file_get_external_attributes(impl_->za, idx, 0, &opsys, &attrs);
  // Unix permissions sit in the upper 16 bits of the external attributes, so attrs 0x81ED0000
  // gives mode 0100755. Archives made on other systems get mode 0.
  out.mode = opsys == ZIP_OPSYS_UNIX ? (attrs >> 16) : 0;
  zip_stat_t st;
  impl_->zip->stat_init(&st);
  // The mtime is 0 when stat fails or the entry records no modification time.
  out.mtime = impl_->zip->stat_index(impl_->za, idx, 0, &st) == 0 && (st.valid & ZIP_STAT_MTIME)
                  ? static_cast<int64_t>(st.mtime)
                  : 0;
  // An entry is a directory when its mode has the directory type bits, or when its name ends in
  // either slash, which covers archives without Unix modes.
  out.isDir = (out.mode & 0170000) == 0040000 || out.name.back() == '/' || out.name.back() == '\\';
  return true;
}

Status Reader::copyTo(int64_t index, const fs::path& target) const {
  auto idx = static_cast<zip_uint64_t>(index);
  const char* stored = impl_->zip->get_name(impl_->za, idx, ZIP_FL_ENC_GUESS);
  // Messages fall back to "#" and the index when the entry has no name.
  const std::string name = stored == nullptr ? "#" + std::to_string(index) : stored;
  std::FILE* out = files::openStream(target, "wb");
  if (out == nullptr)
    return fail("create " + platform::pathToUtf8(target) + ": " + files::errnoText(errno));
  zip_file_t* zf = impl_->zip->fopen_index(impl_->za, idx, 0);
  if (zf == nullptr) {
    std::fclose(out);
    return fail("open entry " + name + ": " +
                strings::toLower(impl_->zip->error_strerror(impl_->zip->get_error(impl_->za))));
  }
  Status copied;
  std::vector<char> buf(64 * 1024);
  // Copies in 64 KiB chunks until fread returns 0, stopping at the first read or write failure.
  for (;;) {
    zip_int64_t n = impl_->zip->fread(zf, buf.data(), buf.size());
    if (n < 0) {
      copied = fail("read entry " + name + ": " +
                    strings::toLower(impl_->zip->error_strerror(impl_->zip->file_get_error(zf))));
      break;
    }
    if (n == 0) break;
    if (std::fwrite(buf.data(), 1, static_cast<size_t>(n), out) != static_cast<size_t>(n)) {
      copied = fail("write " + platform::pathToUtf8(target) + ": " + files::errnoText(errno));
      break;
    }
  }
  impl_->zip->fclose(zf);
  // fclose can report a write that was buffered until then, such as a full disk. That error is
  // used only when nothing failed earlier, so the first failure is the one returned.
  if (std::fclose(out) != 0 && copied)
    copied = fail("write " + platform::pathToUtf8(target) + ": " + files::errnoText(errno));
  return copied;
}

Result<std::string> Reader::read(int64_t index, size_t limit) const {
  auto idx = static_cast<zip_uint64_t>(index);
  const char* stored = impl_->zip->get_name(impl_->za, idx, ZIP_FL_ENC_GUESS);
  const std::string name = stored == nullptr ? "#" + std::to_string(index) : stored;
  zip_file_t* zf = impl_->zip->fopen_index(impl_->za, idx, 0);
  if (zf == nullptr)
    return fail("open entry " + name + ": " +
                strings::toLower(impl_->zip->error_strerror(impl_->zip->get_error(impl_->za))));
  std::string out;
  Status status;
  char buf[16 * 1024];
  for (;;) {
    zip_int64_t n = impl_->zip->fread(zf, buf, sizeof buf);
    if (n < 0) {
      status = fail("read entry " + name + ": " +
                    strings::toLower(impl_->zip->error_strerror(impl_->zip->file_get_error(zf))));
      break;
    }
    if (n == 0) break;
    // The size check comes before appending, so the text never exceeds limit. An entry of exactly
    // limit bytes is accepted, while one byte more fails as soon as the chunk holding it is read.
    if (out.size() + static_cast<size_t>(n) > limit) {
      status = fail("entry " + name + " is larger than " + std::to_string(limit) + " bytes");
      break;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  impl_->zip->fclose(zf);
  // The entry is closed before either result is returned.
  if (!status) return fail(status.error());
  return out;
}

}  // namespace tavrik::zipfile
