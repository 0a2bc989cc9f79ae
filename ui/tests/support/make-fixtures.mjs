// Writes the page's fixture snapshots: node ui/tests/support/make-fixtures.mjs
import { writeFileSync } from 'node:fs';
import { edgesScene, emptyScene, realisticScene } from './scenes.mjs';
import { writeSnapshot } from './snapshot-json.mjs';

const dir = new URL('../fixtures/', import.meta.url);
const scenes = { 'snapshot-realistic.json': realisticScene, 'snapshot-edges.json': edgesScene, 'snapshot-empty.json': emptyScene };
for (const [name, make] of Object.entries(scenes)) writeFileSync(new URL(name, dir), writeSnapshot(make()));
