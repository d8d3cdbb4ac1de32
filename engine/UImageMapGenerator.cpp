#include "engine/UImageMapGenerator.h"

#include <algorithm>
#include <string>

#include "classlib/RWExceptions.h"
#include "classlib/RWFile.h"
#include "engine/UCache.h"
#include "engine/UCacheEntry.h"
#include "engine/UImageMapFile.h"
#include "foundation/XFileStream.h"
#include "foundation/XImageSize.h"
#include "foundation/XOutStream.h"
#include "foundation/XTime.h"
#include "transport/CHttpSocket.h"
#include "transport/TransportEvents.h"
#include "transport/UListener.h"

namespace corvia {

namespace {

// Probes in flight over all jobs of the program.
int32_t inFlight = 0;

}  // namespace

int32_t UImageMapGenerator::probesInFlight() {
  return inFlight;
}

UImageMapGenerator::UImageMapGenerator(UCache& cache,
                                       const UFetchRequest& options,
                                       const UImageMapInfo& info)
    : probeSink_(std::make_unique<XDiscardStream>()),
      cache_(cache),
      options_(options),
      info_(info) {}

UImageMapGenerator::~UImageMapGenerator() {
  inFlight -= static_cast<int32_t>(running_.size());
  running_.clear();
  mapFile_.reset();
  if (!stored_ && !dataFileName_.isNull()) {
    cache_.deleteDataFile(dataFileName_);
  }
}

bool UImageMapGenerator::generate(UListener* listener, int32_t event) {
  int32_t width = 0;
  int32_t height = 0;
  if (!imageSize(width, height)) {
    return false;
  }
  const std::vector<std::pair<int32_t, int32_t>> points = gridPoints(width, height);
  if (points.empty()) {
    return false;
  }
  RWCString key;
  if (cache_.createDataFile(key) == nullptr) {
    return false;  // a name that was drawn but not opened names no file
  }
  dataFileName_ = key;
  mapFile_ = std::make_unique<RWFile>(cache_.directory() + key.str(), "wb");
  if (!mapFile_->isValid()) {
    return false;  // the destructor removes the file
  }
  pending_.assign(points.begin(), points.end());
  outstanding_ = static_cast<int32_t>(points.size());
  // A probe reports only on later turns of the loop, so nothing is told before this returns.
  startProbes();
  listener_ = listener;
  event_ = event;
  return true;
}

bool UImageMapGenerator::imageSize(int32_t& width, int32_t& height) {
  UCacheEntry image;
  try {
    if (!cache_.find(info_.imageUrl, image)) {
      return false;
    }
  } catch (const RWxmsg&) {
    return false;
  }
  if (info_.width != 0 && info_.height != 0) {
    width = info_.width;
    height = info_.height;
    return true;
  }
  std::unique_ptr<XFileStream> in = cache_.openDataStream(info_.imageUrl);
  if (in == nullptr) {
    return false;
  }
  const RWCString type = image.mediaType();
  int32_t w = 0;
  int32_t h = 0;
  if (type == "image/gif") {
    XGifSize reader;
    if (!reader.getSize(*in, w, h)) {
      return false;
    }
  } else if (type == "image/jpeg") {
    XJpegSize reader;
    (void)reader.getSize(*in, w, h);  // always true; no frame header leaves -1, -1
  } else {
    return false;
  }
  if (w <= 0 || h <= 0 || w > kMaxImageSide || h > kMaxImageSide) {
    return false;
  }
  width = w;
  height = h;
  return true;
}

void UImageMapGenerator::startProbe() {
  const auto [x, y] = pending_.front();
  pending_.pop_front();
  XURL url;
  (void)url.set(probeUrl(info_.mapUrl, x, y), XURL::kSetText);  // made from a valid URL
  std::unique_ptr<CHttpSocket> socket = options_.buildSocket(url);
  CHttpSocket* probe = socket.get();
  running_.push_back(std::move(socket));
  ++inFlight;
  probe->send(probeSink_.get(), this);
}

void UImageMapGenerator::startProbes() {
  if (pending_.empty()) {
    return;
  }
  startProbe();
  while (!pending_.empty() && inFlight < kMaxProbes) {
    startProbe();
  }
}

void UImageMapGenerator::notify(CHttpSocket* source, int event, int code) {
  const auto running = std::find_if(running_.begin(), running_.end(),
                                    [source](const auto& s) { return s.get() == source; });
  if (running == running_.end()) {
    return;
  }
  if (event == kEventHttpHead) {
    if (code == 200) {
      source->abort();  // last: the end it reports may come at once and finish the job
    }
    return;
  }
  if (event != kEventHttpDone) {
    return;
  }
  --inFlight;
  const RWCString probe = source->url().text(XURL::kFormText);
  switch (static_cast<CHttpSocket::HSERR>(code)) {
    case CHttpSocket::HSERR::kRedirected: {
      RWCString location;
      XURL target = info_.mapUrl;
      // A redirect without a usable Location leads nowhere: that point has no region.
      if (source->reply().getLocation(location) && !location.isNull() &&
          target.set(location, XURL::kSetResolve)) {
        writePair(probe, target.text(XURL::kFormText));
      } else {
        writePair(probe, RWCString());
      }
      break;
    }
    case CHttpSocket::HSERR::kNoContent:
      writePair(probe, RWCString());
      break;
    default:
      break;
  }
  running_.erase(running);  // deletes the socket, inside its own report as it allows
  startProbes();
  if (--outstanding_ > 0) {
    return;
  }
  storeMap();
  if (listener_ != nullptr) {
    listener_->notify(event_, 0);  // last: the listener may delete this job
  }
}

void UImageMapGenerator::writePair(const RWCString& probe, const RWCString& target) {
  if (mapFile_ == nullptr || writeFailed_) {
    return;
  }
  if (UImageMapFile::writePair(*mapFile_, probe, target)) {
    ++pairs_;
  } else {
    writeFailed_ = true;  // a map with a hole is not kept
  }
}

void UImageMapGenerator::storeMap() {
  mapFile_.reset();
  // A map the disk did not take whole, or one without a single answered point (the server
  // was down), is not kept, so that the next delivery probes it again.
  if (writeFailed_ || pairs_ == 0) {
    return;
  }
  UCacheEntry entry;
  entry.url = info_.mapUrl;
  entry.fetchTime = XTime::now();
  entry.kind = UCacheEntry::Kind::kImageMap;
  entry.size = 0;
  try {
    cache_.store(dataFileName_, entry);
    stored_ = true;
  } catch (const RWxmsg&) {
    // Not stored: the destructor removes the file, and the next delivery probes again.
  }
}

std::vector<std::pair<int32_t, int32_t>> UImageMapGenerator::gridPoints(int32_t width,
                                                                        int32_t height) {
  std::vector<std::pair<int32_t, int32_t>> points;
  if (width <= 0 || height <= 0) {
    return points;
  }
  const int32_t xStep = width < 60 ? std::max(1, width / 4) : 32;
  const int32_t yStep = height < 60 ? std::max(2, height / 4) : 16;
  bool firstColumn = true;
  for (int32_t y = yStep / 2; y < height; y += yStep) {
    for (int32_t x = firstColumn ? 1 : xStep / 2; x < width; x += xStep) {
      points.emplace_back(x, y);
    }
    firstColumn = !firstColumn;
  }
  return points;
}

RWCString UImageMapGenerator::probeUrl(const XURL& map, int32_t x, int32_t y) {
  return map.text(XURL::kFormNoQuery) + "?" + RWCString(std::to_string(x)) + "," +
         RWCString(std::to_string(y));
}

}  // namespace corvia
