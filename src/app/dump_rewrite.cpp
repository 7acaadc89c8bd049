/*
 * Replaces one host name with another in a SQL dump, streamed line by line, while keeping
 * PHP-serialized strings valid. rewriteDumpLine finds each s:<n>:\"...\"; string whose length
 * checks out, rewrites inside it and recomputes n. Plain replacement is applied to the text in
 * between. replaceCounting skips any match that continues into a longer name.
 */
#include "app/dump_rewrite.hpp"

#include <cctype>
#include <cerrno>
#include <cstdio>

#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace fs = std::filesystem;

namespace tavrik::app {

namespace {

// Whether `c` may continue a host name, so that "//shop.test" is not found in
// "//shop.testing.example".
bool continuesName(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
}

// `text` with every `from` that is not followed by more of a name replaced by `to`; `count`
// receives how many were.
std::string replaceCounting(std::string_view text, std::string_view from, std::string_view to,
                            size_t& count) {
  std::string out;
  out.reserve(text.size());
  count = 0;
  size_t copied = 0;
  for (size_t hit = text.find(from); hit != std::string_view::npos;
       hit = text.find(from, hit + 1)) {
    const size_t end = hit + from.size();
    // hit < copied skips a match that overlaps one already replaced, as with "aa" found twice in
    // "aaa".
    if (hit < copied || (end < text.size() && continuesName(text[end]))) continue;
    out.append(text.substr(copied, hit - copied));
    out.append(to);
    copied = end;
    ++count;
  }
  out.append(text.substr(copied));
  return out;
}

// At `at`, a serialized string's head s:<n>:\" ; its count and where its body starts.
bool serializedHead(std::string_view line, size_t at, size_t& count, size_t& body) {
  if (line.substr(at, 2) != "s:") return false;
  size_t i = at + 2, n = 0;
  const size_t digits = i;
  // The count is read from at most 10 digits. The head needs a backslash before the quote, as the
  // dump escapes quotes.
  while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])) && i - digits < 10)
    n = n * 10 + static_cast<size_t>(line[i++] - '0');
  if (i == digits || line.substr(i, 3) != ":\\\"") return false;
  count = n;
  body = i + 3;
  return true;
}

}  // namespace

std::string rewriteDumpLine(std::string_view line, std::string_view from, std::string_view to) {
  if (from.empty() || line.find(from) == std::string_view::npos) return std::string(line);
  std::string out;
  out.reserve(line.size() + 64);
  size_t plainFrom = 0;  // the start of text not yet copied
  auto flushPlain = [&](size_t until) {
    size_t ignored = 0;
    out += replaceCounting(line.substr(plainFrom, until - plainFrom), from, to, ignored);
  };
  for (size_t at = line.find("s:"); at != std::string_view::npos; at = line.find("s:", at + 1)) {
    size_t count = 0, body = 0;
    if (at < plainFrom || !serializedHead(line, at, count, body)) continue;
    // Walk `count` bytes of the body, an escape standing for one byte.
    size_t i = body, bytes = 0;
    // An escape pair counts as one byte, because the serialized length counts the unescaped
    // string.
    while (bytes < count && i < line.size()) {
      i += line[i] == '\\' ? 2 : 1;
      ++bytes;
    }
    // A length that does not land exactly on \"; means this is not a serialized string. It is left
    // to flushPlain as plain text.
    if (bytes != count || line.substr(i, 3) != "\\\";") continue;  // not a serialized string
    std::string_view text = line.substr(body, i - body);
    size_t replaced = 0;
    std::string rewritten = replaceCounting(text, from, to, replaced);
    if (replaced == 0) continue;
    flushPlain(at);
    // For example, s:20 holding two "//a.test" (8 bytes) rewritten to "//bb.test" (9 bytes)
    // becomes s:22, since 20 + 18 - 16 = 22.
    const size_t newCount = count + replaced * to.size() - replaced * from.size();
    out += "s:" + std::to_string(newCount) + ":\\\"" + rewritten + "\\\";";
    plainFrom = i + 3;
    // The loop's at + 1 resumes the search just after the closing \"; so the rewritten string is
    // not scanned again.
    at = plainFrom - 1;
  }
  flushPlain(line.size());
  return out;
}

Status rewriteDumpFile(const fs::path& in, const fs::path& out, std::string_view from,
                       std::string_view to) {
  std::FILE* src = files::openStream(in, "rb");
  if (src == nullptr)
    return fail("read " + platform::pathToUtf8(in) + ": " + files::errnoText(errno));
  std::FILE* dst = files::openStream(out, "wb");
  if (dst == nullptr) {
    std::fclose(src);
    return fail("write " + platform::pathToUtf8(out) + ": " + files::errnoText(errno));
  }
  Status st;
  std::string line;
  char buf[64 * 1024];
  auto emit = [&] {
    const std::string rewritten = rewriteDumpLine(line, from, to);
    if (std::fwrite(rewritten.data(), 1, rewritten.size(), dst) != rewritten.size())
      st = fail("write " + platform::pathToUtf8(out) + ": " + files::errnoText(errno));
    line.clear();
  };
  // Bytes collect in `line` up to each '\n', so a line split across buffer reads is still
  // rewritten whole, with its newline kept.
  while (st) {
    size_t n = std::fread(buf, 1, sizeof buf, src);
    if (n == 0) {
      if (std::ferror(src))
        st = fail("read " + platform::pathToUtf8(in) + ": " + files::errnoText(errno));
      break;
    }
    for (size_t i = 0; i < n && st; ++i) {
      line += buf[i];
      if (buf[i] == '\n') emit();
    }
  }
  // A last line without a newline is still rewritten and written.
  if (st && !line.empty()) emit();
  std::fclose(src);
  // Closing the output can report a buffered write that failed. Only the first error is kept.
  if (std::fclose(dst) != 0 && st)
    st = fail("write " + platform::pathToUtf8(out) + ": " + files::errnoText(errno));
  return st;
}

}  // namespace tavrik::app
