// The npm semver package's view of a table of versions, for the C++ tests.
// usage: node semver_oracle.js <node_modules folder> <table.json>
// table.json: ["1.2.3", ...]. Prints {"valid":[...], "compare":[[...]], "compareBuild":[[...]]}:
// validity of each text as a strict semantic version, then compare and
// compareBuild over every pair of valid ones (in table order).
'use strict';
const fs = require('fs');
const path = require('path');
const semver = require(path.join(process.argv[2], 'semver'));
const table = JSON.parse(fs.readFileSync(process.argv[3], 'utf8'));
// semver.parse also takes a leading "v" or "=" and surrounding spaces;
// strict Semantic Versioning 2.0.0 text starts with a digit and has no spaces.
const isStrict = (t) => /^[0-9]/.test(t) && t.trim() === t && semver.parse(t) !== null;
const valid = table.map(isStrict);
const versions = table.filter((t, i) => valid[i]);
const compare = versions.map((a) => versions.map((b) => semver.compare(a, b)));
const compareBuild = versions.map((a) => versions.map((b) => semver.compareBuild(a, b)));
process.stdout.write(JSON.stringify({valid, compare, compareBuild}));
