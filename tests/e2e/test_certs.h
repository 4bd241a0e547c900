// A throw-away certificate authority and a server certificate it signed, for TLS tests.
#pragma once

#include <string>

#include "internal/error.h"

namespace sv::e2e {

struct TestCerts {
  std::string caCert;      // PEM file: the authority clients are told to trust
  std::string serverCert;  // PEM file: for the IP address 127.0.0.1 and "localhost"
  std::string serverKey;   // PEM file: the server certificate's private key
};

// Creates the keys and certificates (valid from an hour ago for a day) as PEM files in dir.
Result<TestCerts> writeTestCerts(const std::string& dir);

}  // namespace sv::e2e
