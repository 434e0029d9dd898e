// vellumcord-sign: signs an update package with a minisign secret key, as minisign -S does
// (prehashed). The release key is never in the repository: its path is given on the command line,
// and the password of an encrypted key comes from VELLUMCORD_SIGNING_PASSWORD or standard input.
//
//     vellumcord-sign -s KEY -m FILE [-x SIGNATURE] [-t TRUSTED_COMMENT]

#include "updater/minisign.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

int main(int argc, char** argv)
{
    using namespace vellumcord::updater;
    std::string keyPath, file, signaturePath, trustedComment;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string_view flag = argv[i];
        if (flag == "-s")
            keyPath = argv[i + 1];
        else if (flag == "-m")
            file = argv[i + 1];
        else if (flag == "-x")
            signaturePath = argv[i + 1];
        else if (flag == "-t")
            trustedComment = argv[i + 1];
        else {
            std::cerr << "vellumcord-sign: unknown option " << flag << "\n";
            return 2;
        }
    }
    if (keyPath.empty() || file.empty() || argc % 2 == 0) {
        std::cerr << "usage: vellumcord-sign -s KEY -m FILE [-x SIGNATURE] [-t TRUSTED_COMMENT]\n";
        return 2;
    }
    if (signaturePath.empty())
        signaturePath = file + ".minisig";
    if (trustedComment.empty()) {
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        trustedComment = "timestamp:" + std::to_string(seconds) + "\tfile:" + std::filesystem::path(file).filename().string() + "\thashed";
    }

    std::ifstream keyFile(keyPath);
    if (!keyFile) {
        std::cerr << "vellumcord-sign: cannot read " << keyPath << "\n";
        return 1;
    }
    std::stringstream keyText;
    keyText << keyFile.rdbuf();
    auto key = parseSecretKey(keyText.str(), std::nullopt);
    if (!key && key.error().message.find("password") != std::string::npos) {
        std::string password;
        if (const char* fromEnvironment = std::getenv("VELLUMCORD_SIGNING_PASSWORD"))
            password = fromEnvironment;
        else
            std::getline(std::cin, password);
        key = parseSecretKey(keyText.str(), password);
    }
    if (!key) {
        std::cerr << "vellumcord-sign: " << keyPath << ": " << key.error().message << "\n";
        return 1;
    }
    auto signature = signFile(key.value(), file, trustedComment);
    if (!signature) {
        std::cerr << "vellumcord-sign: " << signature.error().message << "\n";
        return 1;
    }
    std::ofstream out(signaturePath, std::ios::trunc);
    out << signature.value();
    out.close();
    if (!out) {
        std::cerr << "vellumcord-sign: cannot write " << signaturePath << "\n";
        return 1;
    }
    return 0;
}
