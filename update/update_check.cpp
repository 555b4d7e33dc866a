#include "update/update_check.h"

#include "settings_store/user_folder.h"
#include "update/gbk_text.h"
#include "update/http_client.h"
#include "update/self_replace.h"
#include "update/update_signature.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>
#include <unistd.h>

namespace pixavo::update {

namespace {

using namespace std::chrono_literals;

constexpr int kSteadyPolls = 12;
constexpr std::size_t kShortestDownloadUrl = 7;
// An information file holds four short fields; a larger answer is not one, and reading it whole
// (as a program download may be) would let a broken or hostile server take memory for nothing.
constexpr std::size_t kMaxUpdateInfoBytes = std::size_t{1} << 20;

// Sleeps in short slices so that a raised stop flag ends the pause; false when it did.
bool pause(std::chrono::milliseconds duration, const std::atomic<bool>& stop)
{
    const auto until = std::chrono::steady_clock::now() + duration;
    while (!stop) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) return true;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now, 100ms));
    }
    return false;
}

bool successStatus(std::string_view headers)
{
    // "HTTP/1.1 200 OK"
    const std::size_t blank = headers.find(' ');
    if (!headers.starts_with("HTTP/") || blank == std::string_view::npos || headers.size() < blank + 4) return false;
    return headers[blank + 1] == '2' && headers[blank + 2] >= '0' && headers[blank + 2] <= '9' &&
           headers[blank + 3] >= '0' && headers[blank + 3] <= '9';
}

std::string withSlash(std::string folder)
{
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

// The information file's fields; `from` receives the address it came from after redirects.
UpdateInfo fetchUpdateInfo(const UpdateCheckOptions& options, const std::atomic<bool>& stop, std::string& from)
{
    HttpRequestParams request;
    request.url = options.infoUrl;
    request.requestTimeoutSeconds = options.requestTimeoutSeconds;
    request.cancel = &stop;
    request.maxBodyBytes = kMaxUpdateInfoBytes;
    std::string text = httpRequest(request, nullptr, &from);
    if (from.empty()) from = options.infoUrl;
    text.resize(std::min(text.size(), text.find('\0')));
    return readUpdateInfo(decodeUpdateInfo(text, kUpdateInfoKey));
}

void writeLog(const UpdateCheckOptions& options, const std::string& line)
{
    if (options.log) {
        options.log(line);
        return;
    }
    std::fprintf(stderr, "pixavo: %s\n", line.c_str());
}

std::optional<std::string> readWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

std::vector<std::string> splitHosts(std::string_view list)
{
    std::vector<std::string> hosts;
    while (!list.empty()) {
        const std::size_t comma = std::min(list.find(','), list.size());
        std::string host(list.substr(0, comma));
        for (char& c : host) c = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
        if (!host.empty()) hosts.push_back(std::move(host));
        list.remove_prefix(std::min(comma + 1, list.size()));
    }
    return hosts;
}

enum class Download { Ready, GaveUp, Stopped };

// Downloads the new program into `target` until it has the announced size.
Download download(const UpdateInfo& info, const std::string& target, const UpdateCheckOptions& options,
                  const std::atomic<bool>& stop)
{
    HttpRequestParams request;
    request.url = info.downloadUrl;
    request.requestTimeoutSeconds = options.requestTimeoutSeconds;
    request.cancel = &stop;
    // An empty file is never a program: a failed request must not replace the old one with it.
    const auto acceptable = [&](long long size) { return size > 0 && (info.newSize == 0 || size == info.newSize); };
    for (int attempt = 1;; ++attempt) {
        std::string headers;
        const std::string body = httpRequest(request, &headers);
        if (stop) return Download::Stopped;
        // An error page is not the program either, whatever its size.
        if (!body.empty() && successStatus(headers) && writePrivateFile(target, body, 0700)) {
            if (acceptable(fileSize(target))) return Download::Ready;
        } else {
            ::unlink(target.c_str());
        }
        if (!pause(options.sizeRecheckPause, stop)) return Download::Stopped;
        if (acceptable(fileSize(target))) return Download::Ready;
        if (attempt >= options.downloadAttempts) return Download::GaveUp;
    }
}

}  // namespace

std::string updateInfoUrl()
{
    // A build without an address has no update check at all, not one the environment revives.
    if (std::string_view(PIXAVO_UPDATE_URL).empty()) return {};
    // A test machine or a mirror can point the program elsewhere; set but empty means no check.
    if (const char* url = std::getenv("PIXAVO_UPDATE_URL")) return url;
    return PIXAVO_UPDATE_URL;
}

std::string builtInPublicKey()
{
    const std::optional<std::string> key = fromHex(PIXAVO_UPDATE_PUBLIC_KEY_HEX);
    return key && key->size() == kPublicKeyBytes ? *key : std::string();
}

std::vector<std::string> builtInPlainHttpHosts() { return splitHosts(PIXAVO_UPDATE_HTTP_HOSTS); }

std::chrono::milliseconds pollDelay(int failures, std::chrono::milliseconds interval,
                                    std::chrono::milliseconds maxInterval)
{
    std::chrono::milliseconds delay = interval;
    for (int i = kSteadyPolls; i < failures && delay < maxInterval; ++i) delay *= 2;
    return std::min(delay, maxInterval);
}

std::string noticeCaption(const std::string& caption, int newVersion)
{
    return caption + "  版本:" + versionText(newVersion);
}

bool downloadAllowed(const std::string& infoUrl, const std::string& downloadUrl,
                     const std::vector<std::string>& plainHttpHosts)
{
    if (isHttpsUrl(downloadUrl)) return true;
    if (isHttpsUrl(infoUrl)) return false;
    const std::string host = hostOfUrl(infoUrl, false);
    return std::find(plainHttpHosts.begin(), plainHttpHosts.end(), host) != plainHttpHosts.end();
}

UpdateOutcome updateCheckThread(UpdateView& view, const UpdateCheckOptions& options, const std::atomic<bool>& stop)
{
    view.hideNotice();

    UpdateInfo info;
    std::string infoFrom;
    for (int failures = 0;;) {
        if (stop) return UpdateOutcome::Stopped;
        info = fetchUpdateInfo(options, stop, infoFrom);
        if (info.newVersion > 0) break;
        if (!pause(pollDelay(++failures, options.pollInterval, options.maxPollInterval), stop))
            return UpdateOutcome::Stopped;
    }
    const std::string version = versionText(info.newVersion);
    if (info.newVersion <= options.currentVersion) {
        writeLog(options, "update check: " + version + " is not newer than this version " +
                              versionText(options.currentVersion));
        return UpdateOutcome::NothingToDo;
    }
    if (info.downloadUrl.size() < kShortestDownloadUrl) {
        writeLog(options, "update " + version + " ignored: no usable download address");
        return UpdateOutcome::NothingToDo;
    }

    const auto refuse = [&](const std::string& reason) {
        writeLog(options, "update " + version + " refused: " + reason);
        return UpdateOutcome::Refused;
    };
    const std::string program = options.executablePath.empty() ? ownExecutablePath() : options.executablePath;
    const bool replaceable = canReplace(program);
    if (!replaceable || options.publicKey.size() != kPublicKeyBytes) {
        view.announceNewVersion(noticeCaption(std::string(kAnnouncementCaption), info.newVersion));
        writeLog(options, "update " + version + " announced only: " +
                              (replaceable ? "this build holds no key to check updates with"
                                           : "this user cannot replace " + program));
        return UpdateOutcome::Announced;
    }
    if (!downloadAllowed(infoFrom, info.downloadUrl, options.plainHttpHosts))
        return refuse("a plain-http download named by " + infoFrom);
    // Without a well-formed signature nothing could be installed: no need to download it.
    if (const SignatureCheck form = checkSignatureForm(info.signature); form != SignatureCheck::Valid)
        return refuse(describe(form));

    view.showNotice(noticeCaption(view.noticeCaption(), info.newVersion));

    const std::string folder =
        withSlash(options.temporaryFolder.empty() ? settings_store::userFolder(settings_store::FolderKind::Temporary)
                                                  : options.temporaryFolder);
    const std::string target = folder + std::string(kDownloadName);
    const auto abandon = [&](UpdateOutcome outcome) {
        ::unlink(target.c_str());
        view.hideNotice();
        return outcome;
    };
    const Download downloaded = download(info, target, options, stop);
    if (downloaded == Download::Stopped) return abandon(UpdateOutcome::Stopped);
    if (downloaded == Download::GaveUp) {
        writeLog(options, "update " + version + " given up: no download of the announced size from " +
                              info.downloadUrl);
        return abandon(UpdateOutcome::GaveUp);
    }

    // What is checked is the file the swap will copy.
    const std::optional<std::string> bytes = readWholeFile(target);
    const SignatureCheck check = bytes ? checkUpdateSignature(info.signature, info.newVersion, *bytes, options.publicKey)
                                       : SignatureCheck::Wrong;
    if (check != SignatureCheck::Valid) {
        abandon(UpdateOutcome::Refused);
        return refuse(std::string(describe(check)) + " (" + info.downloadUrl + ")");
    }

    // The user's run comes first; the notice stays up meanwhile, so the window cannot be closed
    // from under the update, and a stop of the run lets it go on at once.
    while (view.runUnderWay())
        if (!pause(options.runPollInterval, stop)) return abandon(UpdateOutcome::Stopped);

    // Whether the swap could be started is not looked at: the program ends either way, and
    // without it the old program simply stays.
    startUpdateScript(folder, program, target, options.processId > 0 ? options.processId : ::getpid());

    view.hideNotice();
    if (!info.whatsNewText.empty()) view.showWhatsNew(gbkToUtf8(info.whatsNewText));
    view.destroyMainWindow();
    return UpdateOutcome::Updated;
}

struct BackgroundUpdateCheck::State {
    std::atomic<bool> stop{false};
    std::atomic<bool> running{true};
    std::atomic<UpdateOutcome> outcome{UpdateOutcome::Failed};
};

BackgroundUpdateCheck::BackgroundUpdateCheck(std::shared_ptr<UpdateView> view, UpdateCheckOptions options)
    : state_(std::make_shared<State>())
{
    try {
        std::thread([state = state_, view = std::move(view), options = std::move(options)]() mutable {
            UpdateOutcome outcome = UpdateOutcome::Failed;
            try {
                outcome = updateCheckThread(*view, options, state->stop);
            } catch (...) {
                // Out of memory: the check ends; the next start tries again.
            }
            // The view goes before running() turns false, so nothing of the window outlives it.
            view.reset();
            state->outcome = outcome;
            state->running = false;
        }).detach();
    } catch (const std::system_error&) {
        state_->running = false;
    }
}

BackgroundUpdateCheck::~BackgroundUpdateCheck() { requestStop(); }

void BackgroundUpdateCheck::requestStop() { state_->stop = true; }

bool BackgroundUpdateCheck::running() const { return state_->running; }

UpdateOutcome BackgroundUpdateCheck::outcome() const { return state_->outcome; }

}  // namespace pixavo::update
