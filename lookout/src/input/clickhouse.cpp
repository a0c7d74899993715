#include "input/clickhouse.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <base/fd.hpp>
#include <base/terminal_safe.hpp>
#include <orvex/errors.hpp>
#include <orvex/event_file.hpp>
#include <orvex/field_query.hpp>
#include <orvex/messages.hpp>

#include "input/libcurl_loader.hpp"
#include "worker_pool.hpp"

namespace orvex {

namespace {

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_host_char(char c) { return is_name_char(c) || c == '-' || c == '.'; }

}  // namespace

std::string StoreUrl::shown() const {
  std::string text = tls ? "clickhouses://" : "clickhouse://";
  if (!user.empty()) text += user + "@";
  text += host + ":" + std::to_string(port) + "/" + database + "." + table;
  return text;
}

std::string StoreUrl::endpoint() const {
  return std::string(tls ? "https://" : "http://") + host + ":" + std::to_string(port) + "/";
}

std::optional<StoreUrl> parse_store_url(std::string_view text, std::string& why) {
  StoreUrl url;
  if (text.starts_with("clickhouse://")) {
    text.remove_prefix(13);
  } else if (text.starts_with("clickhouses://")) {
    url.tls = true;
    text.remove_prefix(14);
  } else {
    why = translatable("it begins with neither clickhouse:// nor clickhouses://");
    return std::nullopt;
  }
  url.port = url.tls ? 8443 : 8123;
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) {
    why = translatable("no /DATABASE.TABLE after the server");
    return std::nullopt;
  }
  std::string_view server = text.substr(0, slash), path = text.substr(slash + 1);
  if (const std::size_t at = server.rfind('@'); at != std::string_view::npos) {
    const std::string_view user = server.substr(0, at);
    if (user.find(':') != std::string_view::npos) {
      why = translatable(
          "a password never goes on the command line: set CLICKHOUSE_PASSWORD or "
          "CLICKHOUSE_PASSWORD_FILE");
      return std::nullopt;
    }
    if (user.empty() || !std::all_of(user.begin(), user.end(), is_host_char)) {
      why = translatable("a user name is letters, digits, '_', '-' and '.'");
      return std::nullopt;
    }
    url.user = user;
    server.remove_prefix(at + 1);
  }
  std::string_view port;
  if (server.starts_with("[")) {
    const std::size_t close = server.find(']');
    const std::string_view inner =
        close == std::string_view::npos ? std::string_view() : server.substr(1, close - 1);
    if (inner.empty() || !std::all_of(inner.begin(), inner.end(), [](char c) {
          return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '.';
        })) {
      why = translatable("an IPv6 address in brackets is hexadecimal digits, ':' and '.'");
      return std::nullopt;
    }
    url.host = server.substr(0, close + 1);
    server.remove_prefix(close + 1);
    if (!server.empty() && server.front() != ':') {
      why = translatable("only :PORT may follow the server");
      return std::nullopt;
    }
    if (!server.empty()) port = server.substr(1);
  } else {
    const std::size_t colon = server.find(':');
    url.host = server.substr(0, colon);
    if (colon != std::string_view::npos) port = server.substr(colon + 1);
    if (url.host.empty() || !std::all_of(url.host.begin(), url.host.end(), is_host_char)) {
      why = translatable("a server is a name, an IPv4 address or an IPv6 address in brackets");
      return std::nullopt;
    }
  }
  if (server.find(':') != std::string_view::npos || !port.empty()) {
    unsigned value = 0;
    auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || error != std::errc() || end != port.data() + port.size() || value == 0 ||
        value > 65535) {
      why = translatable("a port is a number from 1 to 65535");
      return std::nullopt;
    }
    url.port = value;
  }
  const std::size_t dot = path.find('.');
  if (dot == std::string_view::npos) {
    why = translatable("the table is named DATABASE.TABLE");
    return std::nullopt;
  }
  url.database = path.substr(0, dot);
  url.table = path.substr(dot + 1);
  for (const std::string* name : {&url.database, &url.table}) {
    if (name->empty() || !std::all_of(name->begin(), name->end(), is_name_char)) {
      why = translatable("a database or table name is letters, digits and '_'");
      return std::nullopt;
    }
  }
  return url;
}

std::string clickhouse_string(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string literal;
  literal.reserve(text.size() + 2);
  literal += '\'';
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\'' || c == '\\') {
      literal += '\\';
      literal += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      literal += "\\x";
      literal += kHex[byte >> 4];
      literal += kHex[byte & 0xf];
    } else {
      literal += c;
    }
  }
  literal += '\'';
  return literal;
}

StoreWindow store_window(const OrvexViewerOptions& options, Instant now, DateTime local_now) {
  using namespace std::chrono;
  // Events are compared in their own zones, which lie within a day of UTC either way.
  constexpr auto kZones = hours{26};
  StoreWindow window;
  const bool since = options.since && !options.since->empty();
  const bool until = options.until && !options.until->empty();
  if (since || until) {
    if (since) {
      const UserTime bound = read_user_time(*options.since, now, local_now);
      window.begin =
          bound.instant ? *bound.instant : Instant{bound.wall.time_since_epoch()} - kZones;
    }
    if (until) {
      const UserTime bound = read_user_time(*options.until, now, local_now);
      // A bound that is a moment ends there; a date, or a time with a zone at midnight, may
      // reach to the end of its day.
      if (bound.instant && !bound.zoned) {
        window.end = *bound.instant;
      } else {
        const Instant at = bound.instant ? *bound.instant : Instant{bound.wall.time_since_epoch()};
        window.end = at + days{1} + kZones;
        window.exact_end = false;
      }
    }
    return window;
  }
  if (options.all || options.count > 0) return window;
  // The days back, or today: from the start of a local day.
  window.begin = now - days{options.days_back} - days{1} - kZones;
  return window;
}

namespace {

// Unix seconds and the microseconds within, for the columns time and usec.
std::pair<std::int64_t, std::int64_t> seconds_of(Instant at) {
  using namespace std::chrono;
  const auto second = floor<seconds>(at);
  return {second.time_since_epoch().count(), (at - second).count()};
}

// The condition that a row's instant lies on `side` ('>' or '<') of `at`, or at it.
std::string instant_condition(Instant at, char side) {
  const auto [second, usec] = seconds_of(at);
  const std::string time = "toDateTime(" + std::to_string(second) + ")";
  return std::string("(time ") + side + " " + time + " OR (time = " + time + " AND usec " + side +
         "= " + std::to_string(usec) + "))";
}

constexpr std::int64_t kLastSecond = 4294967295;

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string store_query(const OrvexViewerOptions& options, const StoreUrl& url,
                        const StoreWindow& window, std::optional<std::int64_t> newer_than) {
  std::vector<std::string> where;
  if (newer_than) {
    where.push_back("time >= toDateTime(" + std::to_string(*newer_than) + ")");
  } else {
    // The column holds the seconds from 1970 to 2106: a bound beyond them bounds nothing.
    if (window.begin && seconds_of(*window.begin).first > 0) {
      where.push_back(instant_condition(*window.begin, '>'));
    }
    if (window.end && seconds_of(*window.end).first < kLastSecond) {
      where.push_back(instant_condition(*window.end, '<'));
    }
  }
  // Context shows the events around those that pass: the server must send them all.
  const bool filters = options.context_before == 0 && options.context_after == 0;
  // The priority filter compares the stored text, as the column holds it.
  if (filters && !options.priority.empty()) {
    std::string in;
    for (const std::string& text : options.priority) {
      if (!in.empty()) in += ", ";
      in += clickhouse_string(text);
    }
    where.push_back("priority IN (" + in + ")");
  }
  // The other filters are tried on the stored line, as the iterators try them before decoding:
  // a line with a backslash may hide any text behind an escape and is always let through.
  std::vector<std::string> raw;
  if (filters && !options.source.empty() &&
      std::all_of(options.source.begin(), options.source.end(),
                  [](const std::string& s) { return is_ascii(s); })) {
    std::string any;
    for (const std::string& fragment : options.source) {
      if (!any.empty()) any += " OR ";
      any += "positionCaseInsensitive(raw, " + clickhouse_string(fragment) + ") > 0";
    }
    raw.push_back("(" + any + ")");
  }
  // Queries on one field are alternatives, in the order the fields are first named; only "="
  // is decided by the raw text (FieldQuery::may_accept_raw), so a group with another decides
  // nothing here.
  std::vector<std::pair<std::string, std::optional<std::string>>> groups;
  for (const std::string& text : filters ? options.where : std::vector<std::string>{}) {
    const FieldQuery query = FieldQuery::parse(text, options.case_sensitive);
    auto group = std::find_if(groups.begin(), groups.end(),
                              [&](const auto& named) { return named.first == query.field(); });
    if (group == groups.end()) group = groups.insert(groups.end(), {query.field(), std::string()});
    std::optional<std::string>& any = group->second;
    if (query.op() != FieldQuery::Op::equals || !any) {
      any.reset();
      continue;
    }
    if (!any->empty()) *any += " OR ";
    *any += "position(raw, " + clickhouse_string(query.value()) + ") > 0";
  }
  for (const auto& [field, any] : groups) {
    if (any) raw.push_back("(" + *any + ")");
  }
  if (!raw.empty()) {
    std::string all;
    for (const std::string& condition : raw) {
      if (!all.empty()) all += " AND ";
      all += condition;
    }
    where.push_back("(position(raw, '\\\\') > 0 OR (" + all + "))");
  }

  const std::string table = "`" + url.database + "`.`" + url.table + "`";
  std::string conditions;
  for (const std::string& condition : where) {
    conditions += conditions.empty() ? " WHERE " : " AND ";
    conditions += condition;
  }
  const std::string columns = "toUInt32(time) AS t, usec, host, input, seq, raw";
  const std::string order_by = " ORDER BY t, usec, host, input, seq";
  // The newest N: the server finds them itself when its filters are the viewer's own (the
  // priority and the time, no later end than the selection's).
  const bool exact = options.source.empty() && options.where.empty() &&
                     !(options.grep && !options.grep->empty()) && window.exact_end;
  if (!newer_than && options.last > 0 && exact) {
    return "SELECT * FROM (SELECT " + columns + " FROM " + table + conditions +
           " ORDER BY t DESC, usec DESC, host DESC, input DESC, seq DESC LIMIT " +
           std::to_string(options.last) + ")" + order_by + " FORMAT TabSeparated";
  }
  return "SELECT " + columns + " FROM " + table + conditions + order_by + " FORMAT TabSeparated";
}

StoreLogin store_login(const StoreUrl& url) {
  StoreLogin login;
  login.user = url.user;
  const char* user = std::getenv("CLICKHOUSE_USER");
  if (login.user.empty() && user != nullptr) login.user = user;
  if (const char* ca = std::getenv("CLICKHOUSE_CA_FILE"); ca != nullptr) login.ca_file = ca;
  if (const char* password = std::getenv("CLICKHOUSE_PASSWORD"); password != nullptr) {
    login.password = password;
    return login;
  }
  const char* file = std::getenv("CLICKHOUSE_PASSWORD_FILE");
  if (file == nullptr || *file == '\0') return login;
  base::Fd fd = base::open_file(file, O_RDONLY | O_NOFOLLOW);
  if (!fd) raise_os_error(errno, file, "cannot open");
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) raise_os_error(errno, file, "cannot read");
  if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid() ||
      (status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    throw Error(fill_message(
        translate("the password file %s must be a file of yours that only you may read "
                  "(chmod 600)"),
        {base::quoted(file, 4096)}));
  }
  std::string content(4096, '\0');
  const ssize_t got = ::read(fd.get(), content.data(), content.size());
  if (got < 0) raise_os_error(errno, file, "cannot read");
  content.resize(static_cast<std::size_t>(got));
  login.password = content.substr(0, content.find_first_of("\r\n"));
  return login;
}

bool read_store_row(std::string_view line, StoreRow& row) {
  // Five columns of the key, then raw: none of them holds a raw tab.
  std::size_t at = 0;
  for (int column = 0; column < kStoreColumns - 1; ++column) {
    at = line.find('\t', at);
    if (at == std::string_view::npos) return false;
    ++at;
  }
  const std::string_view key = line.substr(0, at - 1);
  const std::string_view raw = line.substr(at);
  // The time, usec and seq are numbers: an error text from the server is none.
  auto number = [](std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  const std::size_t first = key.find('\t');
  const std::size_t second = key.find('\t', first + 1);
  if (!number(key.substr(0, first)) || !number(key.substr(first + 1, second - first - 1)) ||
      !number(key.substr(key.rfind('\t') + 1)) || raw.find('\t') != std::string_view::npos) {
    return false;
  }
  row.key = key;
  row.raw.clear();
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\' || i + 1 == raw.size()) {
      row.raw += raw[i];
      continue;
    }
    const char next = raw[++i];
    switch (next) {
      case 'b':
        row.raw += '\b';
        break;
      case 'f':
        row.raw += '\f';
        break;
      case 'r':
        row.raw += '\r';
        break;
      case 'n':
        row.raw += '\n';
        break;
      case 't':
        row.raw += '\t';
        break;
      case '0':
        row.raw += '\0';
        break;
      case 'a':
        row.raw += '\a';
        break;
      case 'v':
        row.raw += '\v';
        break;
      default:
        row.raw += next;  // \\, \' and any other character stand for themselves
    }
  }
  return true;
}

namespace {

// How long a connection may take, how long the server may keep silent before the read is given
// up (it sends a progress header every second while a query runs), and the longest a follower
// looks back for rows that reached the store after newer ones.
constexpr long kConnectSeconds = 10;
constexpr long kSilentSeconds = 60;
constexpr std::chrono::seconds kMostLookBack{120};
// Polls in a row that may fail before a follower gives up.
constexpr int kFailedPolls = 30;
// The longest row taken, escaped: four times the longest line a log file may hold.
constexpr std::size_t kLongestRow = 4 * EventFile::kMaxLineBytes;

// The silence allowed: ORVEX_LOOKOUT_STORE_SILENCE seconds (1 to 3600), for a test that must
// not wait a minute; kept out of --help, read only outside set-id runs.
long silent_seconds() {
  const char* text = secure_getenv("ORVEX_LOOKOUT_STORE_SILENCE");
  if (text == nullptr) return kSilentSeconds;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return *text != '\0' && *end == '\0' && value >= 1 && value <= 3600 ? value : kSilentSeconds;
}

class StoreStream final : public PartStream {
 public:
  StoreStream(const OrvexViewerOptions& options, const StoreUrl& url, bool follow)
      : options_(options), url_(url), follow_(follow), login_(store_login(url)) {
    // Messages name the user asked as.
    url_.user = login_.user;
    libcurl();  // a missing library is said before anything starts
    using namespace std::chrono;
    const Instant now = time_point_cast<microseconds>(system_clock::now());
    window_ = store_window(options, now, local_now());
    look_back_ = std::min(duration_cast<seconds>(options.slack), kMostLookBack);
    query_ = store_query(options, url, window_);
    newest_ = floor<seconds>(now).time_since_epoch().count();
    oldest_polled_ = newest_ - look_back_.count();

    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) raise_os_error(errno, url.shown(), "cannot read");
    base::Fd read_end(ends[0]);
    base::Fd write_end(ends[1]);
    file_ = EventFile("/proc/self/fd/" + std::to_string(read_end.get()), EventFile::Mode::text);
    read_end.reset();
    writer_ =
        start_worker_thread([this, out = std::move(write_end)]() mutable { run(std::move(out)); });
    // The first answer decides whether the run goes on.
    std::unique_lock lock(mutex_);
    answered_.wait(lock, [this] { return state_ != State::asking; });
    if (state_ == State::refused) {
      lock.unlock();
      stop();
      throw Error(fill_message(translate("cannot read %s: %s"), {url_.shown(), refusal_}));
    }
  }

  ~StoreStream() override { stop(); }

  EventFile& file() override { return file_; }

  std::optional<std::string> failure() override {
    if (writer_.joinable()) writer_.join();
    std::lock_guard lock(mutex_);
    return failure_;
  }

 private:
  enum class State { asking, answering, refused };

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    file_.close();  // a writer blocked on a full pipe gets EPIPE
    if (writer_.joinable()) writer_.join();
  }

  void run(base::Fd out) noexcept {
    out_ = std::move(out);
    bool first = true;
    int failed_polls = 0;
    while (true) {
      std::optional<std::string> trouble;
      try {
        trouble = ask(first ? query_ : poll_query());
      } catch (const std::exception& error) {
        trouble = refuse(base::terminal_safe(error.what()));
      }
      if (first && state_ == State::refused) return;
      first = false;
      // A follower rides out a server that restarts: its polls fail for a while, then the run
      // ends with what the last one said.
      if (!trouble) {
        failed_polls = 0;
      } else if (follow_ && !reader_gone_ && ++failed_polls < kFailedPolls) {
        trouble.reset();
      }
      if (trouble) {
        std::lock_guard lock(mutex_);
        if (!stopping_ && !reader_gone_) failure_ = std::move(*trouble);
        break;
      }
      if (!follow_ || reader_gone_) break;
      std::unique_lock lock(mutex_);
      const std::chrono::milliseconds pause{options_.poll_ms > 0 ? options_.poll_ms : 1000};
      if (wake_.wait_for(lock, pause, [this] { return stopping_; })) break;
    }
    out_.reset();  // the end of the stream
  }

  // A follower's poll: the rows from a little before the newest second written on, or from
  // the clock's, whichever is earlier (a row dated ahead must not blind the follower).
  std::string poll_query() {
    using namespace std::chrono;
    const Instant now = time_point_cast<microseconds>(system_clock::now());
    const std::int64_t clock = floor<seconds>(now).time_since_epoch().count();
    const std::int64_t from =
        std::max<std::int64_t>(std::min(newest_, clock) - look_back_.count(), 0);
    // Keys older than the look-back cannot come again.
    for (auto key = seen_.begin(); key != seen_.end();) {
      key = key->second.second < from ? seen_.erase(key) : std::next(key);
    }
    return store_query(options_, url_, window_, from);
  }

  // Runs one query; the rows go to the pipe. The text of a failure, if it fails.
  std::optional<std::string> ask(const std::string& query) {
    const Libcurl& api = libcurl();
    CURL* curl = api.curl_easy_init();
    if (curl == nullptr) return refuse("the HTTP library cannot start");
    struct Cleanup {
      const Libcurl& api;
      CURL* curl;
      curl_slist* headers = nullptr;
      ~Cleanup() {
        api.curl_slist_free_all(headers);
        api.curl_easy_cleanup(curl);
      }
    } cleanup{api, curl};
    char error_text[CURL_ERROR_SIZE] = {};
    // Progress headers while the server works keep a slow query apart from a silent server.
    const std::string endpoint =
        url_.endpoint() + "?send_progress_in_http_headers=1&http_headers_progress_interval_ms=1000";
    api.curl_easy_setopt(curl, CURLOPT_URL, endpoint.c_str());
    api.curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    api.curl_easy_setopt(curl, CURLOPT_POST, 1L);
    api.curl_easy_setopt(curl, CURLOPT_POSTFIELDS, query.c_str());
    api.curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(query.size()));
    cleanup.headers = api.curl_slist_append(nullptr, "Content-Type: text/plain; charset=UTF-8");
    api.curl_easy_setopt(curl, CURLOPT_HTTPHEADER, cleanup.headers);
    if (!login_.user.empty()) api.curl_easy_setopt(curl, CURLOPT_USERNAME, login_.user.c_str());
    if (!login_.password.empty()) {
      api.curl_easy_setopt(curl, CURLOPT_PASSWORD, login_.password.c_str());
    }
    if (!login_.ca_file.empty()) api.curl_easy_setopt(curl, CURLOPT_CAINFO, login_.ca_file.c_str());
    api.curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    api.curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
    api.curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    api.curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, silent_seconds());
    api.curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    api.curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &StoreStream::received);
    api.curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    api.curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    api.curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &StoreStream::progress);
    api.curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    curl_ = curl;
    status_ = 0;
    partial_.clear();
    body_.clear();
    bad_row_.clear();
    counts_.clear();
    const CURLcode code = api.curl_easy_perform(curl);
    if (code == CURLE_OK) {
      if (status_ == 0) {  // an answer without a body
        long status = 0;
        api.curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        status_ = status;
      }
      // Rows end in a line end: what follows the last one is the text of an error.
      if (status_ == 200 && !partial_.empty()) row(partial_);
    }
    if (status_ != 200 && status_ != 0) {
      return refuse(fill_message(translate("the server answered %s: %s"),
                                 {std::to_string(status_), server_text(body_)}));
    }
    if (!bad_row_.empty()) {
      return refuse(fill_message(translate("the server's answer ends in an error: %s"),
                                 {server_text(bad_row_)}));
    }
    if (code != CURLE_OK) {
      if (reader_gone_ || stopping()) return std::nullopt;
      return refuse(
          base::terminal_safe(*error_text != '\0' ? error_text : api.curl_easy_strerror(code)));
    }
    answer();
    flush();  // a reader that went away wants no more
    return std::nullopt;
  }

  // A failure: before the first answer it refuses the run, after it it ends the stream.
  std::string refuse(std::string why) {
    std::lock_guard lock(mutex_);
    if (state_ == State::asking) {
      state_ = State::refused;
      refusal_ = why;
      answered_.notify_all();
    }
    return why;
  }

  // The first answer came: the run goes on.
  void answer() {
    std::lock_guard lock(mutex_);
    if (state_ == State::asking) {
      state_ = State::answering;
      answered_.notify_all();
    }
  }

  bool stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

  static std::string server_text(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    return base::quoted(text, 600);
  }

  static int progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<StoreStream*>(self)->stopping() ? 1 : 0;
  }

  static std::size_t received(char* data, std::size_t, std::size_t size, void* self) {
    return static_cast<StoreStream*>(self)->take(std::string_view(data, size)) ? size : 0;
  }

  // Bytes of the answer: rows, or the text of an error.
  bool take(std::string_view bytes) {
    if (status_ == 0) {
      long status = 0;
      libcurl().curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
      status_ = status;
      if (status_ == 200) answer();
    }
    if (status_ != 200) {
      if (body_.size() < 4096) body_.append(bytes.substr(0, 4096 - body_.size()));
      return true;
    }
    while (!bytes.empty()) {
      const std::size_t end = bytes.find('\n');
      if (end == std::string_view::npos) {
        partial_.append(bytes);
        // A row without end is no row of ours: memory stays bounded whatever a server sends.
        if (partial_.size() > kLongestRow) {
          bad_row_ = partial_.substr(0, 200);
          return false;
        }
        break;
      }
      bool kept;
      if (partial_.empty()) {
        kept = row(bytes.substr(0, end));
      } else {
        partial_.append(bytes.substr(0, end));
        kept = row(partial_);
        partial_.clear();
      }
      if (!kept) return false;
      bytes.remove_prefix(end + 1);
    }
    return flush();
  }

  // One row: its line goes out unless a follower wrote it before.
  bool row(std::string_view line) {
    if (!read_store_row(line, row_)) {
      bad_row_ = line;
      // What follows the rows is the server's error text, which may run over several lines.
      return false;
    }
    if (follow_) {
      const std::string_view key = row_.key;
      std::int64_t second = 0;  // the first column, digits as read_store_row checked
      std::from_chars(key.data(), key.data() + key.find('\t'), second);
      newest_ = std::max(newest_, second);
      // Only a row a poll may send again is remembered: by a hash of all it holds; rows alike
      // in every column are told apart by how often each came in this answer.
      if (second >= oldest_polled_) {
        const std::uint64_t id =
            std::hash<std::string_view>{}(key)*31 + std::hash<std::string_view>{}(row_.raw);
        const std::size_t now = ++counts_[id];
        auto& [times, when] = seen_[id];
        when = second;
        if (now <= times) return true;
        times = now;
      }
    }
    pending_ += row_.raw;
    pending_ += '\n';
    return pending_.size() < (1u << 16) || flush();
  }

  bool flush() {
    if (pending_.empty()) return true;
    const bool written = base::write_all(out_.get(), pending_.data(), pending_.size());
    pending_.clear();
    if (!written) reader_gone_ = true;
    return written;
  }

  OrvexViewerOptions options_;
  StoreUrl url_;
  bool follow_;
  StoreLogin login_;
  StoreWindow window_;
  std::chrono::seconds look_back_{0};
  std::string query_;

  EventFile file_;
  std::thread writer_;
  std::mutex mutex_;
  std::condition_variable answered_, wake_;
  State state_ = State::asking;
  bool stopping_ = false;
  std::string refusal_;
  std::optional<std::string> failure_;

  // The writing thread's own.
  base::Fd out_;
  CURL* curl_ = nullptr;
  long status_ = 0;
  std::string partial_, body_, bad_row_, pending_;
  StoreRow row_;
  bool reader_gone_ = false;
  std::int64_t newest_ = 0;
  std::int64_t oldest_polled_ = 0;  // no poll asks for a row older than this second
  std::unordered_map<std::uint64_t, std::size_t> counts_;
  std::unordered_map<std::uint64_t, std::pair<std::size_t, std::int64_t>> seen_;
};

}  // namespace

std::unique_ptr<PartStream> open_store(const OrvexViewerOptions& options, const StoreUrl& url,
                                       bool follow) {
  return std::make_unique<StoreStream>(options, url, follow);
}

}  // namespace orvex
