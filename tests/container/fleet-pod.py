#!/usr/bin/python3
"""What the image test takes from deploy/fleet.yaml, so that it runs the image
as the Fleet's pod does:
  fleet-pod.py FLEET settings OUT        the ConfigMap's kvxserver.conf into OUT
  fleet-pod.py FLEET args CONTAINER      the container's command and args, one a line
  fleet-pod.py FLEET mounts CONTAINER    "VOLUME-KIND PATH ro|rw" for each mount
  fleet-pod.py FLEET prestop CONTAINER   the preStop command, one a line
Exits 1 with a message when the manifest lacks what is asked for."""
import sys

import yaml


def fail(message):
    sys.stderr.write("fleet-pod.py: %s\n" % message)
    sys.exit(1)


def main():
    if len(sys.argv) != 4:
        fail("usage: fleet-pod.py FLEET settings|args|mounts|prestop OUT|CONTAINER")
    path, what, name = sys.argv[1:]
    with open(path) as stream:
        documents = [d for d in yaml.safe_load_all(stream) if d]
    config_maps = {d["metadata"]["name"]: d for d in documents if d.get("kind") == "ConfigMap"}
    fleets = [d for d in documents if d.get("kind") == "Fleet"]
    if len(fleets) != 1:
        fail("%s has %d Fleets, not one" % (path, len(fleets)))
    pod = fleets[0]["spec"]["template"]["spec"]["template"]["spec"]
    volumes = {v["name"]: v for v in pod.get("volumes", [])}

    if what == "settings":
        for volume in volumes.values():
            source = volume.get("configMap")
            if source and source["name"] in config_maps:
                with open(name, "w") as out:
                    out.write(config_maps[source["name"]]["data"]["kvxserver.conf"])
                return
        fail("no volume of the pod holds a ConfigMap of the manifest")

    containers = {c["name"]: c for c in pod["containers"]}
    if name not in containers:
        fail("the pod has no container %s" % name)
    container = containers[name]
    if what == "args":
        for word in container.get("command", []) + container.get("args", []):
            print(word)
    elif what == "mounts":
        for mount in container.get("volumeMounts", []):
            volume = volumes.get(mount["name"])
            if volume is None:
                fail("the mount %s names no volume" % mount["name"])
            kind = "configMap" if "configMap" in volume else "secret" if "secret" in volume else "emptyDir:" + mount["name"]
            print(kind, mount["mountPath"], "ro" if mount.get("readOnly") else "rw")
    elif what == "prestop":
        for word in container["lifecycle"]["preStop"]["exec"]["command"]:
            print(word)
    else:
        fail("unknown request %s" % what)


main()
