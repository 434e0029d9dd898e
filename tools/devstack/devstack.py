#!/usr/bin/env python3
"""The dev stack: local stand-ins for the maker's services on loopback, one process.

    python3 tools/devstack/devstack.py [--state-dir DIR] [--ca-dir DIR] [--any-port]

Starts every service in SERVICES on the port of its address in config/dev.json, over TLS (all but
the authorize page a person's browser opens, which is plain HTTP on loopback) with the
dev CA that CMake made at configure time (build/dev/devstack/ca by default, or $VELLUMCORD_DEVSTACK_CA),
prints one line "devstack ready: ..." on standard output once all of them listen, and stops cleanly on
SIGTERM or SIGINT. Without --state-dir the services keep their state in a temporary folder removed at
exit; with it, state survives runs.

To add a service: write tools/devstack/<name>.py with NAME, ADDRESS_SETTING and make_handler(stack)
(see common.py) and add its module name to SERVICES.
"""

from __future__ import annotations

import argparse
import importlib
import shutil
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import common  # noqa: E402

# Module names of the services this command starts, in start order.
SERVICES: list[str] = ["signin", "authorize_page", "account", "updates", "relay"]


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="Local stand-ins for the maker's services.")
    parser.add_argument("--state-dir", type=Path, help="keep the services' state here (default: a temporary folder)")
    parser.add_argument(
        "--ca-dir", type=Path, default=common.env_path("VELLUMCORD_DEVSTACK_CA", common.DEFAULT_CA_DIR), help="the dev CA's folder"
    )
    parser.add_argument("--flavor", default="dev", help="the settings file under config/ (default: dev)")
    parser.add_argument("--any-port", action="store_true", help="listen on free ports instead of the configured ones (tests)")
    args = parser.parse_args(argv)

    stopping = common.Stopping()

    temporary = None
    if args.state_dir is None:
        temporary = tempfile.mkdtemp(prefix="vellumcord-devstack-")
        state_dir = Path(temporary)
    else:
        state_dir = args.state_dir
        state_dir.mkdir(parents=True, exist_ok=True)

    running: list[tuple[object, common.TlsServer]] = []
    try:
        stack = common.Stack(common.load_config(args.flavor), args.ca_dir, state_dir)
        for name in SERVICES:
            module = importlib.import_module(name)
            port = 0 if args.any_port else common.port_of(stack.config[module.ADDRESS_SETTING])
            running.append((module, common.start_server(module, stack, port)))
        listening = ", ".join(
            f"{m.NAME} {'https' if common.speaks_tls(m) else 'http'}://127.0.0.1:{common.bound_port(s)}" for m, s in running
        )
        print(f"devstack ready: {listening or 'no services'} (state {state_dir})", flush=True)
        while not stopping.wait(0.5):
            pass
        return 0
    except (OSError, KeyError, ValueError) as error:
        common.log("stack", f"cannot start: {error}")
        return 1
    finally:
        for module, server in reversed(running):
            server.shutdown()
            server.server_close()
            stop = getattr(module, "stop", None)
            if stop is not None:
                stop(stack)
        if temporary is not None:
            shutil.rmtree(temporary, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
