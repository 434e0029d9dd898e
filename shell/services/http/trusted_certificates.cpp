#include "services/http/trusted_certificates.hpp"

#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <string_view>

namespace vellumcord {

TrustedCertificates::TrustedCertificates(std::string pem)
    : m_pem(std::move(pem))
{
    const auto* curl = curl_version_info(CURLVERSION_NOW);
    const bool openssl = curl->ssl_version && std::string_view(curl->ssl_version).starts_with("OpenSSL");
    if (openssl && !m_pem.empty()) {
        m_store = std::async(std::launch::async, [pem = m_pem, folder = std::string(curl->capath ? curl->capath : "")] {
            return parse(pem, folder);
        }).share();
    }
}

TrustedCertificates::~TrustedCertificates()
{
    if (auto* store = loaded())
        X509_STORE_free(store);
}

void TrustedCertificates::apply(CURL* easy) const
{
    if (auto* store = loaded()) {
        // Nothing of libcurl's own to load: the context's store is replaced by the shared one.
        curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &TrustedCertificates::onTlsContext);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, store);
    } else if (!m_pem.empty()) {
        curl_blob blob { const_cast<char*>(m_pem.data()), m_pem.size(), CURL_BLOB_NOCOPY };
        curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    }
}

CURLcode TrustedCertificates::onTlsContext(CURL*, void* context, void* store)
{
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(context), static_cast<X509_STORE*>(store));
    return CURLE_OK;
}

X509_STORE* TrustedCertificates::parse(const std::string& pem, const std::string& folder)
{
    BIO* input = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!input)
        return nullptr;
    STACK_OF(X509_INFO)* entries = PEM_X509_INFO_read_bio(input, nullptr, nullptr, nullptr);
    BIO_free(input);
    if (!entries)
        return nullptr;
    X509_STORE* store = X509_STORE_new();
    int certificates = 0;
    for (int i = 0; store && i < sk_X509_INFO_num(entries); ++i) {
        const X509_INFO* entry = sk_X509_INFO_value(entries, i);
        if (entry->x509 && X509_STORE_add_cert(store, entry->x509) == 1)
            ++certificates;
        if (entry->crl)
            X509_STORE_add_crl(store, entry->crl);
    }
    sk_X509_INFO_pop_free(entries, X509_INFO_free);
    if (!store || certificates == 0) {
        X509_STORE_free(store);
        return nullptr;
    }
    if (!folder.empty())
        X509_STORE_load_locations(store, nullptr, folder.c_str());
    X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_TRUSTED_FIRST);
    return store;
}

}
