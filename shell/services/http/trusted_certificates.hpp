#pragma once

#include <curl/curl.h>
#include <openssl/x509.h>

#include <future>
#include <string>

namespace vellumcord {

// The certificates every transfer trusts, read once into one OpenSSL store that each transfer's TLS
// context shares. Handed to libcurl as a bundle, the system's ~140 certificates were parsed again
// for every transfer: 50–80 ms of CPU before each handshake, the account request at every start
// among them. The parse runs on a thread of its own from construction, so it is done by the time
// the page first asks. A libcurl on another TLS library, or a bundle OpenSSL cannot read, gets the
// bundle as before.
class TrustedCertificates {
public:
    explicit TrustedCertificates(std::string pem);
    ~TrustedCertificates();

    TrustedCertificates(const TrustedCertificates&) = delete;
    TrustedCertificates& operator=(const TrustedCertificates&) = delete;

    // Sets `easy` up to verify its peer against these certificates; waits for the parse the first
    // time. Nothing to set when there is no bundle: libcurl's own default then holds.
    void apply(CURL* easy) const;

private:
    X509_STORE* loaded() const { return m_store.valid() ? m_store.get() : nullptr; }

    static CURLcode onTlsContext(CURL*, void* context, void* store);

    // Every certificate and revocation list of `pem`, and the system's folder of certificates
    // (looked up by name when a chain needs one, as libcurl's default does), with the flags
    // libcurl sets on a store it fills itself; none when OpenSSL cannot read the text or finds no
    // certificate in it.
    static X509_STORE* parse(const std::string& pem, const std::string& folder);

    const std::string m_pem;
    std::shared_future<X509_STORE*> m_store;
};

}
