// Reads a .glb with three.js's GLTFLoader (a real glTF consumer, apart from
// the exporter and the tests' own reader) and prints the world position of
// every vertex of every mesh, in mesh order, as the player would draw it:
// skinned meshes through three's skeleton, at an animation's time if given.
// z is negated back to the .X file's axes, for comparing with xpose.
//   node three_pose.mjs PREFIX FILE.glb [ANIMATION SECONDS]
// Exit status 77 when three.js is not installed under PREFIX.
import fs from 'fs';
import path from 'path';
import { pathToFileURL } from 'url';

const [prefix, file, animation, seconds] = process.argv.slice(2);
const root = path.join(prefix, 'node_modules', 'three');
let THREE, GLTFLoader;
try {
  THREE = await import(pathToFileURL(path.join(root, 'build', 'three.module.js')));
  ({ GLTFLoader } = await import(pathToFileURL(path.join(root, 'examples', 'jsm', 'loaders', 'GLTFLoader.js'))));
} catch (e) {
  console.log('three.js not found: ' + e.message);
  process.exit(77);
}
const bytes = fs.readFileSync(file);
const loader = new GLTFLoader();
// No images under node: textures are not decoded.
loader.register(() => ({ name: 'no_textures', loadTexture: () => Promise.resolve(null) }));
loader.parse(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength), '', (gltf) => {
  if (animation !== undefined && Number(animation) >= 0) {
    const mixer = new THREE.AnimationMixer(gltf.scene);
    mixer.clipAction(gltf.animations[Number(animation)]).play();
    mixer.setTime(Number(seconds));
  }
  gltf.scene.updateMatrixWorld(true);
  // The first primitive's object of each glTF mesh, by the mesh's index.
  const byMesh = new Map();
  gltf.scene.traverse((o) => {
    const a = gltf.parser.associations.get(o);
    if (o.isMesh && a && a.meshes !== undefined && (a.primitives || 0) === 0 && !byMesh.has(a.meshes))
      byMesh.set(a.meshes, o);
  });
  const lines = [];
  const v = new THREE.Vector3();
  for (const index of [...byMesh.keys()].sort((a, b) => a - b)) {
    const m = byMesh.get(index);
    const position = m.geometry.attributes.position;
    if (m.isSkinnedMesh) m.skeleton.update();
    for (let i = 0; i < position.count; i++) {
      v.fromBufferAttribute(position, i);
      if (m.isSkinnedMesh) m.applyBoneTransform(i, v);
      v.applyMatrix4(m.matrixWorld);
      lines.push(`${v.x} ${v.y} ${-v.z}`);
    }
  }
  console.log(`meshes=${byMesh.size} vertices=${lines.length}`);
  console.log(lines.join('\n'));
}, (e) => {
  console.log('error ' + e);
  process.exit(1);
});
