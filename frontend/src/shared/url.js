// A web address without its leading "http://" or "https://".
export const withoutScheme = (url) => String(url ?? '').replace(/^https?:\/\//i, '');
