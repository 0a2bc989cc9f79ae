// Checks every GraphQL document the client sends against GitHub's published schema.
// Run from the repository root after the C++ build (the documents come from the
// client's own constants through the mirel_dump_queries tool).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { validate } from '@octokit/graphql-schema';

const buildDir = process.env.MIREL_BUILD_DIR || 'build/test';
const tool = path.resolve(buildDir, 'github', 'mirel_dump_queries');

function loadDocuments() {
  assert.ok(existsSync(tool), `${tool} is missing: build the tests first`);
  return JSON.parse(execFileSync(tool, { encoding: 'utf8' }));
}

function problems(query) {
  try {
    return validate(query).map((error) => error.message);
  } catch (error) {
    return [`does not parse: ${error.message}`];
  }
}

const documents = loadDocuments();

test('the client sends all six documents', () => {
  assert.deepEqual(Object.keys(documents).sort(), [
    'activity',
    'build_lag',
    'history',
    'releases',
    'stats_with_release',
    'stats_without_release',
  ]);
});

for (const [name, query] of Object.entries(documents)) {
  test(`GitHub's schema accepts the ${name} query`, () => {
    assert.deepEqual(problems(query), []);
  });
}

test('the check rejects documents GitHub would reject', () => {
  const broken = {
    'unknown field': documents.history.replace('committedDate', 'commitedDate'),
    'wrong variable type': documents.history.replace('$since: GitTimestamp!', '$since: Int!'),
    'unknown argument': documents.releases.replace('first: 50', 'top: 50'),
    'syntax error': documents.activity.replace('@include(if: $opened) {', '@include(if: $opened) {{'),
    'undeclared variable': documents.build_lag.replace('$at: GitTimestamp!', '$when: GitTimestamp!'),
  };
  for (const [what, query] of Object.entries(broken)) {
    assert.notEqual(problems(query).length, 0, what);
  }
});
