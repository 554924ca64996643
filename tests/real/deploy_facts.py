#!/usr/bin/env python3
"""Reads deploy/compose.yaml and deploy/kubernetes/*.yaml with a YAML parser
and prints what the deploy test checks, one "name value" line each; the INI
file that the ConfigMap seeds goes to the file named by the second argument."""
import glob
import os
import sys

import yaml

source, ini_out = sys.argv[1], sys.argv[2]
deploy = os.path.join(source, "deploy")


def fact(name, value):
    print(f"{name} {value}")


with open(os.path.join(deploy, "compose.yaml")) as f:
    compose = yaml.safe_load(f)
for name, service in compose["services"].items():
    fact("compose.image", service["image"])
    fact("compose.read_only", service.get("read_only"))
    for volume in service.get("volumes", []):
        fact("compose.mount", volume.split(":")[1])

documents = []
for path in sorted(glob.glob(os.path.join(deploy, "kubernetes", "*.yaml"))):
    with open(path) as f:
        documents += [d for d in yaml.safe_load_all(f) if d]
kinds = {d["kind"]: d for d in documents}
for kind in sorted(kinds):
    fact("k8s.kind", kind)
for key in sorted(kinds["Secret"].get("stringData", {})):
    fact("k8s.secret_key", key)
with open(ini_out, "w") as f:
    f.write(kinds["ConfigMap"]["data"]["ZelvoSvc.ini"])
deployment = kinds["Deployment"]
fact("k8s.replicas", deployment["spec"]["replicas"])
pod = deployment["spec"]["template"]["spec"]
volumes = {v["name"]: v for v in pod["volumes"]}
for container in pod["containers"]:
    fact("k8s.image", container["image"])
    fact("k8s.read_only_root", container["securityContext"]["readOnlyRootFilesystem"])
    for mount in container["volumeMounts"]:
        volume = volumes[mount["name"]]
        kind = "secret" if "secret" in volume else "claim" if "persistentVolumeClaim" in volume else "other"
        fact("k8s.mount", f"{mount['mountPath']} {kind}")
        if kind == "secret":
            fact("k8s.secret_exists", volume["secret"]["secretName"] == kinds["Secret"]["metadata"]["name"])
    for probe in ("livenessProbe", "readinessProbe"):
        get = container[probe]["httpGet"]
        fact(f"k8s.{probe}", f"{get['path']} {get['port']}")
