#include "updater/transfer.hpp"

#include <curl/curl.h>
#include <memory>
#include <mutex>

namespace vellumcord::updater {

namespace {

struct EasyCloser {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using Easy = std::unique_ptr<CURL, EasyCloser>;

int abortWhenCancelled(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return (*static_cast<const std::function<bool()>*>(user))() ? 1 : 0;
}

Result<Easy> makeHandle(const std::string& url, const TransferOptions& options, char* errorBuffer)
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    Easy easy(curl_easy_init());
    if (!easy)
        return fail("cannot start a transfer");
    auto* h = easy.get();
    const char* protocols = options.allowPlainHttp ? "https,http" : "https";
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "vellumcord-cockpit-updater");
    if (options.cancelled) {
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, abortWhenCancelled);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &options.cancelled);
    }
    if (!options.caPem.empty()) {
        curl_blob blob { const_cast<char*>(options.caPem.data()), options.caPem.size(), CURL_BLOB_COPY };
        curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    }
    return easy;
}

// Runs the transfer, looking at `cancelled` at least every quarter second even while the server
// sends nothing (curl_easy_perform would not ask before its stall timer runs out).
CURLcode perform(CURL* easy, const TransferOptions& options)
{
    if (!options.cancelled)
        return curl_easy_perform(easy);
    CURLM* multi = curl_multi_init();
    if (!multi)
        return CURLE_OUT_OF_MEMORY;
    curl_multi_add_handle(multi, easy);
    CURLcode result = CURLE_OK;
    int running = 1;
    while (true) {
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_RECV_ERROR;
            break;
        }
        if (!running) {
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
                if (message->msg == CURLMSG_DONE)
                    result = message->data.result;
            }
            break;
        }
        if (options.cancelled()) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        curl_multi_poll(multi, nullptr, 0, 250, nullptr);
    }
    curl_multi_remove_handle(multi, easy);
    curl_multi_cleanup(multi);
    return result;
}

std::string describe(CURLcode code, const char* errorBuffer)
{
    return errorBuffer[0] ? std::string(errorBuffer) : std::string(curl_easy_strerror(code));
}

Status checkStatus(CURL* handle, const std::string& what)
{
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299)
        return fail(what + " answered HTTP " + std::to_string(status));
    return Done {};
}

struct TextSink {
    std::string body;
    std::size_t limit;
    bool tooLarge { false };
};

std::size_t collectText(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* sink = static_cast<TextSink*>(user);
    auto length = size * count;
    if (sink->body.size() + length > sink->limit) {
        sink->tooLarge = true;
        return 0;
    }
    sink->body.append(data, length);
    return length;
}

struct FileSink {
    CURL* handle;
    std::FILE* out;
    const DownloadCallbacks* callbacks;
    std::uint64_t limit;
    std::uint64_t received { 0 };
    bool started { false };
    bool badStatus { false };
    bool writeFailed { false };
    bool tooLarge { false };

    void start()
    {
        if (started)
            return;
        started = true;
        curl_off_t length = -1;
        curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (callbacks->started)
            callbacks->started(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt);
    }
};

std::size_t writePiece(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* sink = static_cast<FileSink*>(user);
    auto length = size * count;
    long status = 0;
    curl_easy_getinfo(sink->handle, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
        sink->badStatus = true;
        return 0;
    }
    sink->start();
    // curl enforces the limit only for a length the server announces; a body without one is
    // counted here.
    if (length > sink->limit - sink->received) {
        sink->tooLarge = true;
        return 0;
    }
    sink->received += length;
    if (std::fwrite(data, 1, length, sink->out) != length) {
        sink->writeFailed = true;
        return 0;
    }
    if (sink->callbacks->piece)
        sink->callbacks->piece(length);
    return length;
}

}

Result<std::string> fetchText(const std::string& url, const TransferOptions& options, std::size_t limit)
{
    char errorBuffer[CURL_ERROR_SIZE] = {};
    auto easy = makeHandle(url, options, errorBuffer);
    if (!easy)
        return std::unexpected(easy.error());
    TextSink sink { {}, limit };
    curl_easy_setopt(easy.value().get(), CURLOPT_WRITEFUNCTION, collectText);
    curl_easy_setopt(easy.value().get(), CURLOPT_WRITEDATA, &sink);
    auto code = perform(easy.value().get(), options);
    if (sink.tooLarge)
        return fail("the update manifest is larger than " + std::to_string(limit) + " bytes");
    if (code == CURLE_ABORTED_BY_CALLBACK)
        return fail("the update check was cancelled");
    if (code != CURLE_OK)
        return fail("the update manifest could not be fetched: " + describe(code, errorBuffer));
    if (auto status = checkStatus(easy.value().get(), "the update server"); !status)
        return std::unexpected(status.error());
    return std::move(sink.body);
}

Status downloadFile(const std::string& url, std::FILE* file, const TransferOptions& options, const DownloadCallbacks& callbacks)
{
    char errorBuffer[CURL_ERROR_SIZE] = {};
    auto easy = makeHandle(url, options, errorBuffer);
    if (!easy)
        return std::unexpected(easy.error());
    const auto cannotWrite = fail("cannot write the downloaded package");
    auto* handle = easy.value().get();
    FileSink sink { handle, file, &callbacks, options.packageLimit };
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, writePiece);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.packageLimit));
    auto code = perform(handle, options);
    if (sink.writeFailed)
        return cannotWrite;
    if (sink.badStatus || code == CURLE_OK) {
        if (auto status = checkStatus(handle, "the package server"); !status)
            return status;
    }
    if (sink.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
        return fail("the package is larger than " + std::to_string(options.packageLimit) + " bytes");
    if (code == CURLE_ABORTED_BY_CALLBACK)
        return fail("the download was cancelled");
    if (code == CURLE_PARTIAL_FILE)
        return fail("the download ended before the whole package arrived");
    if (code != CURLE_OK)
        return fail("the package download failed: " + describe(code, errorBuffer));
    // An empty body never reaches writePiece.
    sink.start();
    if (std::fflush(file) != 0)
        return cannotWrite;
    return Done {};
}

}
