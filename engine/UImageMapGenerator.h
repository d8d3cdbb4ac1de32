// UImageMapGenerator: the probing of one server-side image map. A server-side map answers a
// click, the map URL with the query "x,y", with a redirect to the target of that point; to
// make such a map work offline a delivery asks the server for a grid of points over the
// image and keeps, for every point, where the server sent it. The pairs go to a data file
// of the session's cache (UImageMapFile.h) in the order the answers arrive; once the last
// probe is answered the file is stored as the map URL's entry, of kind 3 and size 0. At
// most kMaxProbes probes are in flight over all jobs of the program, apart from the one
// that every job starts at once and after each answer, so that no job ever stalls.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "classlib/RWCString.h"
#include "engine/UFetchRequest.h"
#include "engine/ULink.h"
#include "transport/UEventSink.h"
#include "transport/XURL.h"

namespace corvia {

class CHttpSocket;
class RWFile;
class UCache;
class UListener;
class XOutStream;

class UImageMapGenerator : public UEventSink {
 public:
  // The event told to the listener when every probe is answered.
  static constexpr int32_t kEventMapMade = 13333;
  // Probes in flight over all jobs before a job stops starting further ones.
  static constexpr int32_t kMaxProbes = 5;
  // The largest side read from an image's own bytes. A page's width and height are taken as
  // given; a bigger image (or a hostile file claiming one) makes no map rather than plan
  // millions of probes.
  static constexpr int32_t kMaxImageSide = 4096;

  // A job for the map `info` over `cache` (borrowed; it must outlive the job), with its own
  // copy of `options` for the probes.
  UImageMapGenerator(UCache& cache, const UFetchRequest& options, const UImageMapInfo& info);

  // Drops the probes still in flight (each leaves the program-wide count) and, unless the map
  // was stored, deletes its data file: an unfinished map leaves nothing behind.
  ~UImageMapGenerator() override;
  UImageMapGenerator(const UImageMapGenerator&) = delete;
  UImageMapGenerator& operator=(const UImageMapGenerator&) = delete;

  // Plans the probes and starts the first ones; true when the map is under way, and
  // `listener` (borrowed) is then told (`event`, 0) once every probe is answered, on a later
  // turn of the loop. False, with nothing stored and nobody told, when no map can be made:
  // the image is not in the cache, its size is neither given nor readable (GIF and JPEG, up
  // to kMaxImageSide), the grid is empty, or the data file cannot be made.
  bool generate(UListener* listener, int32_t event);

  // UEventSink: a probe's head (a 200 is aborted: the point has no target) or end (its pair
  // is written, the socket deleted and the next probes started). After the last answer the
  // map is stored and the listener told, as the job's very last act: the listener may
  // delete the job there.
  void notify(CHttpSocket* source, int event, int code) override;

  // Probes in flight over all jobs.
  static int32_t probesInFlight();

  // The grid over an image of `width` x `height`: 32 apart across and 16 down, closer on an
  // image under 60 (a quarter of the side, at least 1 across and 2 down). Rows start half a
  // step down; the rows' first points alternate between 1 and half a step across.
  static std::vector<std::pair<int32_t, int32_t>> gridPoints(int32_t width, int32_t height);

  // The probe URL of (x, y): the map URL without query and fragment, "?", x, ",", y.
  static RWCString probeUrl(const XURL& map, int32_t x, int32_t y);

 private:
  // The image's size from the page, else from its cached bytes; false when there is none.
  bool imageSize(int32_t& width, int32_t& height);
  void startProbe();
  // One probe, then more while some are pending and fewer than kMaxProbes are in flight.
  void startProbes();
  void writePair(const RWCString& probe, const RWCString& target);
  void storeMap();
  void dropProbe(CHttpSocket* socket);

  std::unique_ptr<XOutStream> probeSink_;
  std::unique_ptr<RWFile> mapFile_;
  RWCString dataFileName_;
  UCache& cache_;
  UFetchRequest options_;
  UImageMapInfo info_;
  int32_t outstanding_ = 0;
  UListener* listener_ = nullptr;
  int32_t event_ = kEventMapMade;
  std::deque<std::pair<int32_t, int32_t>> pending_;  // points not asked yet, first in first out
  std::vector<std::unique_ptr<CHttpSocket>> running_;
  bool stored_ = false;
  bool writeFailed_ = false;
  int32_t pairs_ = 0;  // pairs written
};

}  // namespace corvia
