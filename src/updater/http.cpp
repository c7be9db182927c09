#include "updater/http.h"

#include <curl/curl.h>

#include <cstring>
#include <memory>
#include <mutex>

namespace updater {
namespace {

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  std::vector<std::uint8_t>* body = nullptr;
  std::size_t max_body = 0;
  const ProgressFn* progress = nullptr;
  const BodySink* sink = nullptr;
  CURL* curl = nullptr;
  bool started = false;  // the first piece of this answer's body has come
  bool skip = false;     // a redirect's own body, which is not the answer
  bool too_large = false;
  bool sink_refused = false;
  std::uint64_t received = 0;
  std::optional<std::uint64_t> content_length;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (!t->started) {
    t->started = true;
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    t->skip = status >= 300 && status <= 399;
    curl_off_t len = -1;
    if (!t->skip &&
        curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len) == CURLE_OK &&
        len >= 0) {
      t->content_length = static_cast<std::uint64_t>(len);
      if (static_cast<std::uint64_t>(len) > t->max_body) {
        t->too_large = true;
        return 0;  // ends the transfer with a write error
      }
      if (!*t->sink) t->body->reserve(static_cast<std::size_t>(len));
    }
  }
  if (t->skip) return n;
  if (t->received + n > t->max_body) {
    t->too_large = true;
    return 0;
  }
  t->received += n;
  if (*t->sink) {
    if (!(*t->sink)({reinterpret_cast<const std::uint8_t*>(data), n}, t->content_length)) {
      t->sink_refused = true;
      return 0;
    }
  } else {
    // One copy into the buffer (an insert from char pointers would go byte by byte).
    const std::size_t old_size = t->body->size();
    t->body->resize(old_size + n);
    std::memcpy(t->body->data() + old_size, data, n);
  }
  if (*t->progress) (*t->progress)(t->received, t->content_length);
  return n;
}

// curl calls this while a transfer runs, also while no data comes; a body that waits still
// lets the caller report what it has received.
int on_transfer_info(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* t = static_cast<const Transfer*>(user);
  if (t->started && !t->skip && *t->progress) (*t->progress)(t->received, t->content_length);
  return 0;
}

// Scheme and host of a URL (lower-cased by the parser), or nothing when it is not one.
std::optional<std::pair<std::string, std::string>> scheme_and_host(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* scheme = nullptr;
  char* host = nullptr;
  char* port = nullptr;
  std::optional<std::pair<std::string, std::string>> out;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(u.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    std::string authority = host;
    if (curl_url_get(u.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      authority += ":" + std::string(port);
    }
    out.emplace(scheme, authority);
  }
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  return out;
}

// The headers as a curl list; null when one could not be added.
std::optional<std::unique_ptr<curl_slist, SlistDeleter>> header_list(
    const std::vector<std::string>& headers) {
  std::unique_ptr<curl_slist, SlistDeleter> list;
  for (const auto& h : headers) {
    curl_slist* next = curl_slist_append(list.get(), h.c_str());
    if (!next) return std::nullopt;
    (void)list.release();
    list.reset(next);
  }
  return list;
}

// The settings every request shares: HTTPS only, certificates verified, the time limits, the
// body ceiling, the error text buffer and the body callback.
void configure(CURL* c, const HttpLimits& limits, char* error_text, curl_slist* headers) {
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!limits.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, limits.ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
  if (limits.total_timeout.count() > 0) {
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_timeout.count()));
  }
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed_time.count()));
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_body_bytes));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
}

// The error of a transfer that curl ended with `rc`, or none when it succeeded.
std::optional<HttpError> transfer_error(CURLcode rc, const Transfer& t, const char* error_text,
                                        const HttpLimits& limits) {
  if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    return HttpError{HttpFailure::kRead,
                     "answer larger than " + std::to_string(limits.max_body_bytes) + " bytes"};
  }
  if (t.sink_refused) return HttpError{HttpFailure::kRead, "the body could not be kept"};
  if (rc == CURLE_OK) return std::nullopt;
  const std::string text = error_text[0] ? error_text : curl_easy_strerror(rc);
  const bool during_body =
      rc == CURLE_RECV_ERROR || rc == CURLE_PARTIAL_FILE || rc == CURLE_WRITE_ERROR;
  // A stall after the first bytes of the body counts as a read failure too.
  const bool body_started = t.received > 0;
  const bool timed_out = rc == CURLE_OPERATION_TIMEDOUT;
  return HttpError{
      during_body || (timed_out && body_started) ? HttpFailure::kRead : HttpFailure::kSend, text,
      timed_out};
}

// One request: its easy handle with the settings every request shares, its header list and
// curl's error text (whose address curl keeps, so a request never moves).
struct Request {
  std::unique_ptr<CURL, CurlDeleter> curl;
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  char error_text[CURL_ERROR_SIZE] = {};
  std::string host;
};

// Sets up `r` for `url` (https only); an error when the URL or the handle is refused.
std::optional<HttpError> open_request(Request& r, const std::string& url,
                                      const std::vector<std::string>& headers,
                                      const HttpLimits& limits) {
  global_init();
  const auto origin = scheme_and_host(url);
  if (!origin)
    return HttpError{HttpFailure::kSend, "URL rejected: Malformed input to a URL function"};
  if (origin->first != "https") return HttpError{HttpFailure::kSend, "only https URLs are fetched"};
  r.host = origin->second;
  r.curl.reset(curl_easy_init());
  if (!r.curl) return HttpError{HttpFailure::kSend, "could not start a transfer"};
  auto list = header_list(headers);
  if (!list) return HttpError{HttpFailure::kSend, "out of memory"};
  r.headers = std::move(*list);
  configure(r.curl.get(), limits, r.error_text, r.headers.get());
  return std::nullopt;
}

// One transfer of `url` into `out` (its status and body).
std::optional<HttpError> perform(Request& r, const std::string& url, const HttpLimits& limits,
                                 HttpResponse& out, const ProgressFn& progress,
                                 const BodySink& sink) {
  CURL* c = r.curl.get();
  out = HttpResponse{};
  Transfer t;
  t.body = &out.body;
  t.max_body = limits.max_body_bytes;
  t.progress = &progress;
  t.sink = &sink;
  t.curl = c;
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  if (progress) {
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_transfer_info);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  r.error_text[0] = '\0';
  const CURLcode rc = curl_easy_perform(c);
  if (auto error = transfer_error(rc, t, r.error_text, limits)) return error;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
  return std::nullopt;
}

}  // namespace

std::optional<HttpError> http_get(const std::string& url, const std::vector<std::string>& headers,
                                  const HttpLimits& limits, HttpResponse& out,
                                  const ProgressFn& progress, const BodySink& sink) {
  Request r;
  if (auto error = open_request(r, url, headers, limits)) return error;
  CURL* c = r.curl.get();
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024);

  std::string current = url;
  for (int redirects = 0;; ++redirects) {
    if (auto error = perform(r, current, limits, out, progress, sink)) return error;
    char* location = nullptr;
    if (out.status < 300 || out.status > 399 ||
        curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || location == nullptr) {
      return std::nullopt;
    }
    if (redirects == 10) return HttpError{HttpFailure::kSend, "Maximum (10) redirects followed"};
    const auto target = scheme_and_host(location);
    if (!target || target->first != "https" || target->second != r.host) {
      return HttpError{HttpFailure::kSend, "redirect to another host or scheme refused"};
    }
    current = location;
  }
}

std::optional<HttpError> http_post(const std::string& url, const std::vector<std::string>& headers,
                                   std::string_view body, const HttpLimits& limits,
                                   HttpResponse& out) {
  // No "Expect: 100-continue" round trip before the body.
  std::vector<std::string> all = headers;
  all.emplace_back("Expect:");
  Request r;
  if (auto error = open_request(r, url, all, limits)) return error;
  CURL* c = r.curl.get();
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  return perform(r, url, limits, out, ProgressFn{}, BodySink{});
}

void apply_test_service_overrides(
    std::string_view prefix, const std::function<std::optional<std::string>(const char*)>& getenv,
    std::string& url, HttpLimits& limits) {
#ifdef PAVRO_TEST_HOOKS
  if (!getenv) return;
  const std::string name(prefix);
  if (auto value = getenv((name + "_URL").c_str()); value && !value->empty()) url = *value;
  if (auto ca = getenv((name + "_CA_FILE").c_str()); ca && !ca->empty()) limits.ca_file = *ca;
#else
  (void)prefix, (void)getenv, (void)url, (void)limits;
#endif
}

}  // namespace updater
