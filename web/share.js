// Share links: the song's source deflated (CompressionStream, raw deflate) and written
// in base64url into the link's fragment as #song=..., so that the page opening the link
// shows what was written.

export const FRAGMENT_KEY = 'song=';

async function through(bytes, stream) {
  const out = new Blob([bytes]).stream().pipeThrough(stream);
  return new Uint8Array(await new Response(out).arrayBuffer());
}

function base64url(bytes) {
  let binary = '';
  const CHUNK = 0x8000;
  for (let i = 0; i < bytes.length; i += CHUNK)
    binary += String.fromCharCode(...bytes.subarray(i, i + CHUNK));
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function fromBase64url(text) {
  if (!/^[A-Za-z0-9_-]*$/.test(text) || text.length % 4 === 1)
    throw new Error('it is not base64url text');
  const padded = text.replace(/-/g, '+').replace(/_/g, '/') + '==='.slice((text.length + 3) % 4);
  const binary = atob(padded);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// The fragment (without '#') that holds the source.
export async function shareFragment(source) {
  const packed = await through(new TextEncoder().encode(source), new CompressionStream('deflate-raw'));
  return FRAGMENT_KEY + base64url(packed);
}

// The fragment (with or without '#') holds a song: true even when it is damaged.
export function holdsSong(fragment) {
  return fragment.replace(/^#/, '').startsWith(FRAGMENT_KEY);
}

// The source a fragment holds; throws with what is wrong with a damaged one.
export async function sourceFromFragment(fragment) {
  const body = fragment.replace(/^#/, '').slice(FRAGMENT_KEY.length);
  if (body === '') throw new Error('the link holds no song');
  const packed = fromBase64url(body);
  let bytes;
  try {
    bytes = await through(packed, new DecompressionStream('deflate-raw'));
  } catch {
    throw new Error('its compressed song is cut short or corrupt');
  }
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    throw new Error('its song is not text');
  }
}
