// A plain libcurl client for the server tests, bounded in time.
#pragma once

#include <curl/curl.h>

#include <string>
#include <vector>

struct HttpReply {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string contentType;
  std::string cacheControl;
  std::string contentEncoding;
  std::string contentRange, acceptRanges;
  std::string body;
  std::vector<std::size_t> pieces;  // the sizes the write callback was given
};

// `handle` may be given to reuse one connection across requests.
HttpReply HttpGet(const std::string& url, CURL* handle = nullptr, long timeoutMs = 20000);
HttpReply HttpPost(const std::string& url, const std::string& body, CURL* handle = nullptr);

// curl_easy_escape: every byte but A-Z a-z 0-9 - . _ ~ as %XX.
std::string Escape(const std::string& bytes);
