// A throw-away certificate authority and one server certificate it issued, made in memory
// with fresh P-256 keys, for loopback HTTPS fakes. Nothing is ever trusted by the system:
// a client trusts the CA only through the PEM it is handed.
#pragma once

#include <string>
#include <vector>

namespace dravo::fakes {

struct TestCertificates {
  std::string ca_pem;    // the issuing CA's certificate
  std::string cert_pem;  // the server's certificate
  std::string key_pem;   // the server's private key (PKCS#8)
};

// A server certificate valid for one day for the given DNS names and IPv4 addresses.
TestCertificates make_test_certificates(const std::vector<std::string>& dns_names,
                                        const std::vector<std::string>& ip_addresses);

}  // namespace dravo::fakes
