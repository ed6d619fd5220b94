// Checks deploy/fleet.yaml beyond its YAML: the Kubernetes objects and the
// Fleet's pod template against the Kubernetes API's schemas (the npm
// package kubernetes-models), the Fleet and its GameServer template against
// the Agones fields as Agones documents them (no package ships Agones's CRD
// schemas, so they are written out below, unknown fields refused), then
// what the server needs of them: the settings file and the password file
// its arguments name are mounted, its port policy and port are the Fleet's,
// and no TCP port is opened.
//   node tests/deploy/check-fleet.mjs deploy/fleet.yaml            check it
//   node tests/deploy/check-fleet.mjs --self-test deploy/fleet.yaml
//       check that broken copies of it are refused, each for its fault
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const tools = join(process.env.KVX_TOOLS_DIR || "/opt/kvx-tools", "node_modules");
const load = (path) => import(pathToFileURL(join(tools, path)).href);
const yaml = (await load("js-yaml/dist/js-yaml.mjs")).default;
const Ajv = (await load("ajv/dist/ajv.js")).default.default;
const models = {
    ConfigMap: (await load("kubernetes-models/v1/ConfigMap.js")).ConfigMap,
    Secret: (await load("kubernetes-models/v1/Secret.js")).Secret,
    PodTemplateSpec: (await load("kubernetes-models/v1/PodTemplateSpec.js")).PodTemplateSpec,
};

// Agones's agones.dev/v1 Fleet and GameServer fields, as far as its reference
// documents them.
const intOrString = { anyOf: [{ type: "integer" }, { type: "string", pattern: "^[0-9]+%?$" }] };
const port = { type: "integer", minimum: 1, maximum: 65535 };
const gameServerSpec = {
    type: "object",
    additionalProperties: false,
    required: ["template"],
    properties: {
        container: { type: "string", minLength: 1 },
        ports: {
            type: "array",
            items: {
                type: "object",
                additionalProperties: false,
                required: ["name"],
                properties: {
                    name: { type: "string", minLength: 1 },
                    portPolicy: { enum: ["Dynamic", "Static", "Passthrough", "None"] },
                    container: { type: "string" },
                    containerPort: port,
                    hostPort: port,
                    protocol: { enum: ["UDP", "TCP", "TCPUDP"] },
                    range: { type: "string" },
                },
            },
        },
        health: {
            type: "object",
            additionalProperties: false,
            properties: {
                disabled: { type: "boolean" },
                periodSeconds: { type: "integer", minimum: 1 },
                failureThreshold: { type: "integer", minimum: 1 },
                initialDelaySeconds: { type: "integer", minimum: 0 },
            },
        },
        scheduling: { enum: ["Packed", "Distributed"] },
        sdkServer: {
            type: "object",
            additionalProperties: false,
            properties: {
                logLevel: { enum: ["Info", "Debug", "Error", "Trace"] },
                grpcPort: port,
                httpPort: port,
            },
        },
        players: { type: "object", properties: { initialCapacity: { type: "integer", minimum: 0 } }, additionalProperties: false },
        counters: { type: "object" },
        lists: { type: "object" },
        eviction: { type: "object", additionalProperties: false, properties: { safe: { enum: ["Always", "OnUpgrade", "Never"] } } },
        template: { type: "object" },
    },
};
const fleet = {
    type: "object",
    additionalProperties: false,
    required: ["apiVersion", "kind", "metadata", "spec"],
    properties: {
        apiVersion: { const: "agones.dev/v1" },
        kind: { const: "Fleet" },
        metadata: { type: "object", required: ["name"] },
        spec: {
            type: "object",
            additionalProperties: false,
            required: ["template"],
            properties: {
                replicas: { type: "integer", minimum: 0 },
                allocationOverflow: { type: "object" },
                scheduling: { enum: ["Packed", "Distributed"] },
                priorities: { type: "array" },
                strategy: {
                    type: "object",
                    additionalProperties: false,
                    properties: {
                        type: { enum: ["RollingUpdate", "Recreate"] },
                        rollingUpdate: {
                            type: "object",
                            additionalProperties: false,
                            properties: { maxSurge: intOrString, maxUnavailable: intOrString },
                        },
                    },
                },
                template: {
                    type: "object",
                    additionalProperties: false,
                    required: ["spec"],
                    properties: { metadata: { type: "object" }, spec: gameServerSpec },
                },
            },
        },
    },
};
const checkFleetSchema = new Ajv({ allErrors: true }).compile(fleet);

function schemaErrors(validate) {
    return (validate.errors || []).map((e) => `${e.instancePath || "/"} ${e.message}${e.params && e.params.additionalProperty ? `: ${e.params.additionalProperty}` : ""}`);
}

function modelErrors(Model, value, where) {
    try {
        new Model(value).validate();
        return [];
    } catch (error) {
        return [`${where}: ${error.message}`];
    }
}

// The value after an option in a list of arguments, or undefined.
const optionValue = (args, name) => {
    const at = args.indexOf(name);
    return at >= 0 ? args[at + 1] : undefined;
};
const below = (path, dir) => path.startsWith(dir.replace(/\/*$/, "/"));

function check(documents) {
    const errors = [];
    const byKind = (kind) => documents.filter((d) => d && d.kind === kind);
    for (const d of byKind("ConfigMap")) errors.push(...modelErrors(models.ConfigMap, d, `ConfigMap ${d.metadata?.name}`));
    for (const d of byKind("Secret")) errors.push(...modelErrors(models.Secret, d, `Secret ${d.metadata?.name}`));
    const fleets = byKind("Fleet");
    if (fleets.length !== 1) return [...errors, `${fleets.length} Fleets, not one`];
    const theFleet = fleets[0];
    if (!checkFleetSchema(theFleet)) return [...errors, ...schemaErrors(checkFleetSchema).map((e) => `Fleet${e}`)];

    const gameServer = theFleet.spec.template.spec;
    const podTemplate = gameServer.template;
    errors.push(...modelErrors(models.PodTemplateSpec, podTemplate, "the GameServer's pod template"));
    const pod = podTemplate.spec || {};
    const containers = pod.containers || [];
    if (containers.length > 1 && !gameServer.container) errors.push("the pod has several containers, but the GameServer names none");
    const game = containers.find((c) => c.name === (gameServer.container || containers[0]?.name));
    if (!game) return [...errors, `the GameServer's container ${gameServer.container} is not in the pod`];

    // The mounts each container makes must name volumes of the pod, and a
    // ConfigMap volume one of this manifest.
    const volumes = new Map((pod.volumes || []).map((v) => [v.name, v]));
    const configMaps = new Map(byKind("ConfigMap").map((d) => [d.metadata.name, d]));
    for (const container of containers)
        for (const mount of container.volumeMounts || []) {
            const volume = volumes.get(mount.name);
            if (!volume) errors.push(`${container.name} mounts ${mount.name}, which is no volume of the pod`);
            else if (volume.configMap && !configMaps.has(volume.configMap.name))
                errors.push(`the volume ${mount.name} names the ConfigMap ${volume.configMap.name}, which is not in the manifest`);
        }
    const mountOf = (path) => (game.volumeMounts || []).find((m) => below(path, m.mountPath));

    // The server's own arguments against the mounts and the port.
    const args = game.args || [];
    const modDirectory = "/opt/kvx-server/mods/deathmatch";
    const config = optionValue(args, "--config");
    let settings;
    if (config === undefined) errors.push("the server is given no --config: its settings would be the image's");
    else {
        const mount = mountOf(`${modDirectory}/${config}`);
        const volume = mount && volumes.get(mount.name);
        const key = mount && `${modDirectory}/${config}`.slice(mount.mountPath.replace(/\/*$/, "/").length);
        settings = volume?.configMap && configMaps.get(volume.configMap.name)?.data?.[key];
        if (settings === undefined) errors.push(`--config ${config} is not a key of a ConfigMap mounted there`);
    }
    const passwordFile = optionValue(args, "--rconpasswordfile");
    if (passwordFile !== undefined) {
        const mount = mountOf(passwordFile);
        if (!mount || !volumes.get(mount.name)?.secret) errors.push(`--rconpasswordfile ${passwordFile} is not in a mounted Secret`);
        else if (!mount.readOnly) errors.push(`the secret of --rconpasswordfile is mounted writable`);
    }
    const gamePort = (gameServer.ports || []).find((p) => p.name === "game");
    if (!gamePort) errors.push("the GameServer has no port named game, which the server asks the SDK server for");
    else {
        const policy = gamePort.portPolicy || "Dynamic";
        const serverPolicy = optionValue(args, "--portpolicy") || "Dynamic";
        if (policy !== "Dynamic" && policy !== "Passthrough") errors.push(`the game port's portPolicy ${policy} is neither Dynamic nor Passthrough`);
        else if (serverPolicy.toLowerCase() !== policy.toLowerCase())
            errors.push(`the game port's portPolicy is ${policy}, but the server is given --portpolicy ${serverPolicy}`);
        if (policy === "Dynamic") {
            const configured = optionValue(args, "--port") || (settings && /<serverport>\s*(\d+)\s*<\/serverport>/.exec(settings)?.[1]) || "22500";
            if (Number(configured) !== gamePort.containerPort)
                errors.push(`the game port's containerPort ${gamePort.containerPort} is not the server's port ${configured}`);
        }
    }
    // The remote console is clear text: no TCP port unless added on purpose.
    for (const p of gameServer.ports || [])
        if ((p.protocol || "UDP") !== "UDP") errors.push(`the port ${p.name} opens TCP (${p.protocol})`);
    for (const container of containers) {
        const security = { ...(pod.securityContext || {}), ...(container.securityContext || {}) };
        if (security.runAsUser !== 10001) errors.push(`${container.name} does not run as the image's user 10001`);
        if (security.readOnlyRootFilesystem !== true) errors.push(`${container.name}'s root file system is writable`);
    }
    return errors;
}

// Broken copies of the manifest, each with the fault its check must name.
const faults = [
    ["a misspelt Agones field", (f) => { f.spec.template.spec.healthh = {}; }, "must NOT have additional properties: healthh"],
    ["an unknown port policy", (f) => { f.spec.template.spec.ports[0].portPolicy = "Random"; }, "/spec/template/spec/ports/0/portPolicy must be equal to one of the allowed values"],
    ["TCP opened", (f) => { f.spec.template.spec.ports[0].protocol = "TCPUDP"; }, "the port game opens TCP (TCPUDP)"],
    ["a port as text", (f) => { f.spec.template.spec.ports[0].containerPort = "22500"; }, "containerPort must be integer"],
    ["a Kubernetes type error", (f) => { f.spec.template.spec.template.spec.terminationGracePeriodSeconds = "30s"; }, "terminationGracePeriodSeconds must be integer"],
    ["another policy for the server", (f) => { f.spec.template.spec.ports[0].portPolicy = "Passthrough"; }, "but the server is given --portpolicy Dynamic"],
    ["another container port", (f) => { f.spec.template.spec.ports[0].containerPort = 7777; }, "containerPort 7777 is not the server's port 22500"],
    ["the settings not mounted", (f) => { f.spec.template.spec.template.spec.containers[0].volumeMounts.shift(); }, "--config config/kvxserver.conf is not a key of a ConfigMap mounted there"],
    ["a mount without its volume", (f) => { f.spec.template.spec.template.spec.volumes.pop(); }, "mounts logs, which is no volume of the pod"],
    ["no game container named", (f) => { delete f.spec.template.spec.container; }, "the pod has several containers, but the GameServer names none"],
    ["a writable root", (f) => { f.spec.template.spec.template.spec.containers[1].securityContext.readOnlyRootFilesystem = false; }, "crash-upload's root file system is writable"],
];

const selfTest = process.argv[2] === "--self-test";
const path = process.argv[selfTest ? 3 : 2];
if (!path) {
    console.error("usage: check-fleet.mjs [--self-test] FLEET.yaml");
    process.exit(2);
}
const text = readFileSync(path, "utf8");
const documents = yaml.loadAll(text);
const errors = check(documents);
if (!selfTest) {
    for (const error of errors) console.log(`${path}: ${error}`);
    console.log(errors.length ? `${path}: ${errors.length} problems` : `${path}: checked ${documents.length} objects against the Kubernetes and Agones fields`);
    process.exit(errors.length ? 1 : 0);
}
let failed = errors.length > 0;
if (failed) console.log(`${path} itself is refused: ${errors.join("; ")}`);
for (const [name, breakIt, expected] of faults) {
    const copy = yaml.loadAll(text);
    breakIt(copy.find((d) => d.kind === "Fleet"));
    const found = check(copy);
    const named = found.some((e) => e.includes(expected));
    console.log(`${named ? "ok  " : "FAIL"}  ${name}: ${named ? expected : `expected "${expected}", got ${JSON.stringify(found)}`}`);
    failed ||= !named;
}
process.exit(failed ? 1 : 0);
