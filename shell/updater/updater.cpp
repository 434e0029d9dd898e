#include "updater/updater.hpp"

#include "updater/minisign.hpp"

namespace vellumcord::updater {

Updater::Updater(UpdaterSettings settings, Installation installation)
    : m_settings(std::move(settings))
    , m_installation(std::move(installation))
{
}

TransferOptions Updater::transferOptions(const std::stop_token& stop) const
{
    auto options = m_settings.transfer;
    if (stop.stop_possible())
        options.cancelled = [stop] { return stop.stop_requested(); };
    return options;
}

Result<std::optional<UpdateOffer>> Updater::check(std::stop_token stop)
{
    if (m_installation.kind != InstallationKind::PerUser)
        return fail(refusalText(m_installation.kind));
    auto body = fetchText(m_settings.manifestUrl, transferOptions(stop));
    if (!body)
        return std::unexpected(body.error());
    auto manifest = readManifest(body.value(), m_settings.target);
    if (!manifest)
        return std::unexpected(manifest.error());
    auto offered = Version::parse(manifest.value().version);
    auto running = Version::parse(m_settings.currentVersion);
    if (!running)
        return fail("the running version \"" + m_settings.currentVersion + "\" is not a version");
    if (!(*offered > *running))
        return std::optional<UpdateOffer> {};

    UpdateOffer offer { manifest.value().version, m_settings.currentVersion, manifest.value().notes, manifest.value().pubDate };
    std::scoped_lock lock(m_mutex);
    m_offered = std::move(manifest.value());
    return std::optional<UpdateOffer>(std::move(offer));
}

Status Updater::downloadAndInstall(const std::string& version, const InstallProgress& progress, std::stop_token stop)
{
    if (m_installing.exchange(true))
        return fail("an update is already being installed");
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag = false; }
    } release { m_installing };

    std::optional<Manifest> manifest;
    {
        std::scoped_lock lock(m_mutex);
        manifest = m_offered;
    }
    if (!manifest || manifest->version != version)
        return fail("no update to version " + version + " is pending; check for updates again");
    return install(*manifest, progress, stop);
}

Status Updater::install(const Manifest& manifest, const InstallProgress& progress, const std::stop_token& stop)
{
    if (m_installation.kind != InstallationKind::PerUser)
        return fail(refusalText(m_installation.kind));
    // Both are read before the download, so a bad key or signature costs no transfer.
    auto key = decodeUpdatePublicKey(m_settings.publicKey);
    if (!key)
        return std::unexpected(key.error());
    auto signature = decodeManifestSignature(manifest.signature);
    if (!signature)
        return std::unexpected(signature.error());
    // The manifest's version is not signed; the package's name in the signed trusted comment is.
    // A package signed as another version (an old one offered as new) is refused.
    if (auto comment = verifyTrustedComment(key.value(), signature.value()); !comment)
        return comment;
    const auto expected = packageFileName(manifest.version, m_settings.target);
    auto signedName = trustedCommentField(signature.value().trustedComment, "file");
    if (!signedName)
        return fail("the package signature names no single file; expected " + expected);
    if (*signedName != expected)
        return fail("the package is signed as " + *signedName + ", not as " + expected + " (the version offered)");

    auto staging = StagingArea::create(m_installation.root);
    if (!staging)
        return std::unexpected(staging.error());
    auto package = staging.value().createPackageFile();
    if (!package)
        return std::unexpected(package.error());
    auto downloaded = downloadFile(
        manifest.url, package.value().get(), transferOptions(stop), { .started = progress.started, .piece = progress.progress });
    if (!downloaded)
        return downloaded;
    if (progress.finished)
        progress.finished();

    // Nothing is unpacked before the signature has been checked, and what is unpacked is the very
    // file that was checked.
    if (auto verified = verifySignedFile(key.value(), signature.value(), package.value().get()); !verified)
        return verified;
    if (stop.stop_requested())
        return fail("the update was cancelled");
    return installPackage(m_installation, staging.value(), package.value().get(), manifest.version);
}

}
