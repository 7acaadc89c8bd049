#include "app/snapshot.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "app/engine.hpp"
#include "core/strings.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "zipfile/zip_api.hpp"

namespace fs = std::filesystem;

namespace tavrik::app {

namespace {

// One entry met by walkSite: its path, its slash-separated name relative to the root, and its
// own type (links are not followed).
struct Entry {
  fs::path path;
  std::string rel;
  fs::file_status status;
};

// Visits the tree below `root` depth first, entries of each directory in byte order of their
// names, directories before their contents. Top-level names in `leaveOut` are passed over whole.
// A directory that cannot be listed or an entry that cannot be examined is reported to `failed`.
void walkSite(const fs::path& root, const std::vector<std::string>& leaveOut,
              const std::function<void(const Entry&)>& visit,
              const std::function<void(const std::string& rel, const std::error_code&)>& failed) {
  std::function<void(const fs::path&, const std::string&)> walkDir = [&](const fs::path& dir,
                                                                         const std::string& rel) {
    std::error_code ec;
    std::vector<fs::path> names;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      names.push_back(it->path());
    if (ec) return failed(rel.empty() ? "." : rel, ec);
    std::sort(names.begin(), names.end(), [](const fs::path& a, const fs::path& b) {
      return platform::pathToUtf8(a.filename()) < platform::pathToUtf8(b.filename());
    });
    for (const auto& p : names) {
      const std::string name = platform::pathToUtf8(p.filename());
      if (rel.empty() && std::find(leaveOut.begin(), leaveOut.end(), name) != leaveOut.end())
        continue;
      Entry e{p, rel.empty() ? name : rel + "/" + name, fs::symlink_status(p, ec)};
      if (ec) {
        failed(e.rel, ec);
        continue;
      }
      visit(e);
      if (fs::is_directory(e.status)) walkDir(p, e.rel);
    }
  };
  walkDir(root, "");
}

// A zip source that opens its file only when libzip reads it, so that a large site never holds
// more than one descriptor, and that remembers which file failed and why.
struct FileSource {
  const zipfile::ZipApi* zip;
  fs::path path;
  std::string rel;
  std::string* failure;  // the first read failure of the archive
  std::FILE* file = nullptr;
  zip_error_t error{};

  void fail(int zipCode, int err) {
    if (failure->empty()) *failure = "read " + rel + ": " + files::errnoText(err);
    zip->error_set(&error, zipCode, err);
  }
  void close() {
    if (file != nullptr) std::fclose(file);
    file = nullptr;
  }
};

zip_int64_t fileSourceCallback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* s = static_cast<FileSource*>(state);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      errno = 0;
      s->file = files::openStream(s->path, "rb");
      if (s->file == nullptr) {
        s->fail(ZIP_ER_OPEN, errno != 0 ? errno : EIO);
        return -1;
      }
      return 0;
    case ZIP_SOURCE_READ: {
      size_t n = std::fread(data, 1, static_cast<size_t>(len), s->file);
      if (n < len && std::ferror(s->file)) {
        s->fail(ZIP_ER_READ, errno != 0 ? errno : EIO);
        return -1;
      }
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
      s->close();
      return 0;
    case ZIP_SOURCE_STAT: {
      // Size unknown in advance: libzip measures what it reads, so a file that grows or shrinks
      // while it is packed is stored as read.
      s->zip->stat_init(static_cast<zip_stat_t*>(data));
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return s->zip->error_to_data(&s->error, data, len);
    case ZIP_SOURCE_FREE:
      s->close();
      s->zip->error_fini(&s->error);
      delete s;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return s->zip->source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                                -1);
    default:
      s->zip->error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// The end-of-central-directory record alone: a valid archive with no entries.
constexpr char kEmptyZip[22] = {'P', 'K', 5, 6};

constexpr zip_uint32_t kTypeFile = 0100000;
constexpr zip_uint32_t kTypeLink = 0120000;

}  // namespace

Status writeSnapshot(const fs::path& siteDir, const fs::path& archive) {
  const std::string archiveName = files::utf8(archive);
  auto api = zipfile::zipApi();
  if (!api) return fail(wrap("write " + archiveName + ": ", api.error()));
  const zipfile::ZipApi& zip = **api;
  int zerr = 0;
  // libzip writes the archive under a temporary name in the same directory when it is closed and
  // renames it into place only once it is complete; it removes the temporary file on failure.
  zip_t* za = zip.open(archiveName.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zerr);
  if (za == nullptr) {
    return fail("write " + archiveName + ": " + zipfile::errorCodeText(zip, zerr));
  }
  std::unique_ptr<zip_t, void (*)(zip_t*)> guard(za, zip.discard);

  std::string failure;  // the first entry that could not be read
  int added = 0;
  auto addEntry = [&](const Entry& e, zip_source_t* src, zip_uint32_t mode) {
    if (src == nullptr) {
      if (failure.empty()) failure = "read " + e.rel + ": " + zip.strerror(za);
      return;
    }
    zip_int64_t idx = zip.file_add(za, e.rel.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (idx < 0) {
      zip.source_free(src);
      if (failure.empty()) failure = "read " + e.rel + ": " + strings::toLower(zip.strerror(za));
      return;
    }
    auto i = static_cast<zip_uint64_t>(idx);
    zip.set_file_compression(za, i, ZIP_CM_DEFLATE, 0);
    zip.file_set_dostime(za, i, 0, 0, 0);
    zip.file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, mode << 16);
    ++added;
  };
  walkSite(
      siteDir, {"vendor", "node_modules"},
      [&](const Entry& e) {
        const auto perms = static_cast<zip_uint32_t>(e.status.permissions()) & 07777;
        if (fs::is_regular_file(e.status)) {
          auto* state = new FileSource{&zip, e.path, e.rel, &failure, nullptr, {}};
          zip.error_init(&state->error);
          zip_source_t* src = zip.source_function(za, fileSourceCallback, state);
          if (src == nullptr) delete state;
          addEntry(e, src, kTypeFile | perms);
        } else if (fs::is_symlink(e.status)) {
          std::error_code ec;
          fs::path target = fs::read_symlink(e.path, ec);
          if (ec) {
            if (failure.empty()) failure = "read " + e.rel + ": " + files::errorText(ec);
            return;
          }
          // libzip frees the copy with the source.
          const std::string text = platform::pathToUtf8(target);
          char* copy = static_cast<char*>(std::malloc(text.size() + 1));
          std::copy(text.begin(), text.end(), copy);
          zip_source_t* src = zip.source_buffer(za, copy, text.size(), 1);
          if (src == nullptr) std::free(copy);
          addEntry(e, src, kTypeLink | 0777);
        }
        // Directories add no entry of their own; sockets, pipes and devices hold no data.
      },
      [&](const std::string& rel, const std::error_code& ec) {
        if (failure.empty()) failure = "read " + rel + ": " + files::errorText(ec);
      });
  if (!failure.empty()) return fail(failure);

  if (added == 0) {
    // libzip writes no file for an archive without entries; a snapshot of an empty site is
    // still an archive.
    guard.reset();
    if (auto st = files::writeFileAtomic(archive, std::string_view(kEmptyZip, sizeof kEmptyZip));
        !st)
      return fail("write " + archiveName + ": " + st.error().message);
    return {};
  }
  if (zip.close(za) != 0) {
    if (!failure.empty()) return fail(failure);
    return fail("write " + archiveName + ": " + strings::toLower(zip.strerror(za)));
  }
  guard.release();
  return {};
}

Result<std::string> CreateSnapshot(ServerEngine& engine, const std::string& id) {
  auto site = engine.GetSite(id);
  if (!site) return fail(site.error());
  const fs::path backups = platform::utf8ToPath(engine.baseDir()) / "backups";
  if (auto st = files::makeDirs(backups); !st) return fail(st.error());
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const fs::path archive =
      backups / platform::utf8ToPath(site->Name + "_snapshot_" + std::to_string(now) + ".zip");
  if (auto st = writeSnapshot(platform::utf8ToPath(site->Path), archive); !st)
    return fail(st.error());
  return platform::pathToUtf8(archive);
}

Status copySiteFiles(const fs::path& from, const fs::path& to) {
  std::vector<std::string> failures;
  auto failed = [&](const std::string& rel, const std::error_code& ec) {
    failures.push_back("copy " + rel + ": " + files::errorText(ec));
  };
  // Removes what the fresh install put at `dest` when it is not of the wanted kind, so that
  // nothing is ever written through a link or onto a directory.
  auto clear = [](const fs::path& dest, fs::file_type keep, std::error_code& ec) {
    fs::file_status st = fs::symlink_status(dest, ec);
    if (ec == std::errc::no_such_file_or_directory) {
      ec.clear();
      return;
    }
    if (ec || st.type() == keep) return;
    fs::remove_all(dest, ec);
  };
  walkSite(
      from, {".git", "node_modules"},
      [&](const Entry& e) {
        const fs::path dest = to / platform::utf8ToPath(e.rel);
        std::error_code ec;
        switch (e.status.type()) {
          case fs::file_type::directory:
            clear(dest, fs::file_type::directory, ec);
            if (!ec && !fs::exists(fs::symlink_status(dest))) {
              fs::create_directory(dest, ec);
              if (!ec) fs::permissions(dest, e.status.permissions(), ec);
            }
            break;
          case fs::file_type::regular:
            clear(dest, fs::file_type::regular, ec);
            if (!ec) fs::copy_file(e.path, dest, fs::copy_options::overwrite_existing, ec);
            if (!ec) fs::permissions(dest, e.status.permissions(), ec);
            break;
          case fs::file_type::symlink:
            clear(dest, fs::file_type::not_found, ec);
            if (!ec) fs::copy_symlink(e.path, dest, ec);
            break;
          default:
            break;  // sockets, pipes and devices hold no data to copy
        }
        if (ec) failed(e.rel, ec);
      },
      failed);
  if (failures.empty()) return {};
  return fail(strings::join(failures, "; "));
}

Result<domain::Site> CloneSiteToStaging(ServerEngine& engine, const std::string& id) {
  auto source = engine.GetSite(id);
  if (!source) return fail(source.error());
  CreateSiteRequest req;
  req.Name = source->Name + "-staging";
  req.Domain = req.Name + ".test";
  req.PHPVersion = source->PHPVersion;
  req.Framework = source->Framework;
  auto staging = engine.CreateSite(req);
  if (!staging) return fail(staging.error());
  if (auto st =
          copySiteFiles(platform::utf8ToPath(source->Path), platform::utf8ToPath(staging->Path));
      !st)
    return fail(wrap("staging site " + staging->Name + " created, but files were not copied: ",
                     st.error()));
  return staging;
}

}  // namespace tavrik::app
