"""Asks the model hub for a repository by name, and fetches files of it.

  hub_fetch.py ask REPO           prints "served COMMIT" or "refused CODE" (exit 0 either way;
                                  exit 2 when the hub does not answer at all)
  hub_fetch.py get REPO COMMIT FILE...   downloads into the hub cache layout under
                                  $DRAVO_TEST_HUB_CACHE and prints each file's path

No token is sent and offline mode is never used: what the hub serves is what the tests get.
"""

import os
import sys

from huggingface_hub import HfApi, hf_hub_download
from huggingface_hub.utils import HfHubHTTPError


def ask(repo: str) -> int:
    try:
        info = HfApi(token=False).model_info(repo, revision="main", timeout=30)
    except HfHubHTTPError as e:
        code = e.response.status_code if e.response is not None else None
        if code is None:
            print(f"hub did not answer: {e}", file=sys.stderr)
            return 2
        print(f"refused {code}")
        return 0
    except Exception as e:  # the transport's own errors: no answer at all
        print(f"hub did not answer: {e}", file=sys.stderr)
        return 2
    print(f"served {info.sha}")
    return 0


def get(repo: str, commit: str, files: list[str]) -> int:
    cache = os.environ["DRAVO_TEST_HUB_CACHE"]
    for f in files:
        path = hf_hub_download(repo, f, revision=commit, cache_dir=cache, token=False)
        print(path)
    return 0


def main() -> int:
    if len(sys.argv) >= 3 and sys.argv[1] == "ask":
        return ask(sys.argv[2])
    if len(sys.argv) >= 5 and sys.argv[1] == "get":
        return get(sys.argv[2], sys.argv[3], sys.argv[4:])
    print(__doc__, file=sys.stderr)
    return 64


if __name__ == "__main__":
    sys.exit(main())
