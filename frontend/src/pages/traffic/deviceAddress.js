// The address the device setup dialog offers: the chosen one while it is still listed,
// else the first.
export function chooseAddress(addresses, chosen) {
  if (addresses.some((a) => a.ip === chosen)) return chosen;
  return addresses[0]?.ip ?? '';
}

export const setupPageUrl = (ip, port) => (ip ? `http://${ip}:${port}/` : '');
